import asyncio

from orvant import _core
from orvant.platform.transcription.audio_transcript import AudioTranscript
from orvant.platform.transcription.base_audio_to_text import BaseAudioToText


class OpenAIWhisperAudioToText(BaseAudioToText):
    """Transcribes a local audio file with the speech-transcription service (file upload,
    bearer key). ``base_url`` points the client at another host serving the same API."""

    def __init__(self, api_key="", base_url="https://api.openai.com", model="whisper-1", timeout=600):
        self._api_key = api_key
        self.base_url = base_url
        self.model = model
        self.timeout = timeout

    def __repr__(self):
        # Never shows the key: this text may enter cache-key prefixes and logs.
        return f"{type(self).__name__}(base_url={self.base_url!r}, model={self.model!r})"

    async def convert(self, source):
        segments = await asyncio.to_thread(
            _core.platform.transcription.transcribe_speech, source, self._api_key, self.base_url, self.model,
            int(self.timeout))
        return [AudioTranscript(*s) for s in segments]
