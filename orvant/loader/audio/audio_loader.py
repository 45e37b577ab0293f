import asyncio
import os

from orvant.loader.base_loader import BaseLoader
from orvant.loader.loader_utils import create_base_element_metadata
from orvant.model.element import UNCATEGORIZED_TEXT, Element
from orvant.model.element_metadata import AUDIO, ElementMetadata
from orvant.platform.logging import LoggerManager
from orvant.platform.transcription import (  # noqa: F401  (the converter contract, for callers)
    BaseAudioToText,
    OpenAIWhisperAudioToText,
    YouTubeTranscriptAudioToText,
)


def _run_on_new_loop(awaitable):
    """Runs one conversion to completion on an event loop of its own, closed afterwards."""
    loop = asyncio.new_event_loop()
    try:
        return loop.run_until_complete(awaitable)
    except BaseException:
        if asyncio.iscoroutine(awaitable):
            awaitable.close()  # never started when this thread already runs a loop
        raise
    finally:
        if asyncio._get_running_loop() is None:  # a loop of the caller's blocks any other
            loop.run_until_complete(loop.shutdown_default_executor())
        loop.close()


class AudioLoader(BaseLoader):
    """Loads an audio source through a priority list of audio-to-text converters: the first
    that succeeds gives the elements, one "uncategorized" record per transcript segment."""

    def __init__(self, audio_to_text_converters=None):
        if not audio_to_text_converters:
            audio_to_text_converters = [
                YouTubeTranscriptAudioToText(),
                OpenAIWhisperAudioToText(api_key=os.environ.get("OPENAI_API_KEY", "")),
            ]
        self.audio_to_text_converters = audio_to_text_converters
        self.logger = LoggerManager().get_logger(self.__class__.__name__)

    def load(self, source, loaded_elements=None, **kwargs):
        audio_transcripts = self._transcribe_audio(source)
        original_source = kwargs.get("original_source") or source
        elements = self._convert_audio_transcripts_to_elements(audio_transcripts, original_source)
        return Element.to_list_dict(elements)

    def _transcribe_audio(self, source):
        failures = []
        for converter in self.audio_to_text_converters:
            try:
                return _run_on_new_loop(converter.convert(source))
            except Exception as e:
                message = f"Audio to Text Converter: {converter.__class__.__name__} failed on {source}: {e}"
                failures.append(message)
                self.logger.debug(message)
        details = "\n".join(failures)
        raise ValueError(f"All Audio to Text Converters failed to process audio file: {source}\nDetails:\n{details}")

    def _convert_audio_transcripts_to_elements(self, audio_transcripts, source):
        base = create_base_element_metadata(source, AUDIO)
        elements = []
        for transcript in audio_transcripts:
            start_time, end_time, lang_id = transcript.start_time, transcript.end_time, transcript.lang_id
            text = transcript.text
            metadata = ElementMetadata(
                source=base.source,
                source_type=base.source_type,
                loaded_datetime=base.loaded_datetime,
                start_time=start_time,
                end_time=end_time,
                lang_id=lang_id,
            )
            elements.append(Element(text=text, structure=UNCATEGORIZED_TEXT, metadata=metadata))
        return elements
