from abc import ABC, abstractmethod


class BaseAudioToText(ABC):
    """An audio-to-text converter: ``await convert(source)`` gives the source's transcript
    segments (``AudioTranscript``: ``text``, ``start_time``, ``end_time``, ``lang_id``), or
    raises when it cannot."""

    @abstractmethod
    async def convert(self, source):
        pass
