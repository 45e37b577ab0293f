from orvant.platform.transcription.audio_transcript import AudioTranscript
from orvant.platform.transcription.base_audio_to_text import BaseAudioToText
from orvant.platform.transcription.speech_transcription_audio_to_text import OpenAIWhisperAudioToText
from orvant.platform.transcription.video_transcript_audio_to_text import YouTubeTranscriptAudioToText

__all__ = ["AudioTranscript", "BaseAudioToText", "OpenAIWhisperAudioToText", "YouTubeTranscriptAudioToText"]
