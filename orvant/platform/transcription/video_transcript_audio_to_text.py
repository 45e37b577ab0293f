import asyncio

from orvant import _core
from orvant.platform.transcription.audio_transcript import AudioTranscript
from orvant.platform.transcription.base_audio_to_text import BaseAudioToText


class YouTubeTranscriptAudioToText(BaseAudioToText):
    """Fetches the published transcript of a video (watch, short, embed or youtu.be address, or
    a bare video id), trying ``languages`` in order. Raises when the video has none."""

    def __init__(self, base_url="https://www.youtube.com", languages=("en",), timeout=60):
        self.base_url = base_url
        self.languages = list(languages)
        self.timeout = timeout

    def __repr__(self):
        return f"{type(self).__name__}(base_url={self.base_url!r}, languages={self.languages!r})"

    async def convert(self, source):
        segments = await asyncio.to_thread(
            _core.platform.transcription.fetch_video_transcript, source, self.base_url, self.languages,
            int(self.timeout))
        return [AudioTranscript(*s) for s in segments]
