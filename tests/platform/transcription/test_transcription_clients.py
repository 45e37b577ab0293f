import asyncio
import errno
import os
import socket

import pytest
from standin_services import service, write_wav  # noqa: F401  (fixture)

from orvant import _core
from orvant.platform.transcription import (
    AudioTranscript,
    BaseAudioToText,
    OpenAIWhisperAudioToText,
    YouTubeTranscriptAudioToText,
)

TranscriptionError = _core.platform.transcription.TranscriptionError
NoTranscriptError = _core.platform.transcription.NoTranscriptError
KEY = "sk-test-0123456789-secret"


@pytest.fixture
def wav(tmp_path):
    return write_wav(tmp_path / "speech.wav")


def run(coro):
    return asyncio.run(coro)


WHISPER_PATH = "/v1/audio/transcriptions"


def test_speech_transcription_uploads_the_file_with_the_key(service, wav):
    service.routes[WHISPER_PATH] = (200, {
        "language": "english", "duration": 3.5, "text": "Hello there.",
        "segments": [{"id": 0, "start": 0.0, "end": 1.5, "text": " Hello"}, {"id": 1, "start": 1.5, "end": 3.5, "text": " there."}],
    })
    segments = run(OpenAIWhisperAudioToText(api_key=KEY, base_url=service.url + "/").convert(wav))
    assert segments == [AudioTranscript(" Hello", 0.0, 1.5, "english"), AudioTranscript(" there.", 1.5, 3.5, "english")]
    method, path, headers, body = service.requests[0]
    assert (method, path) == ("POST", WHISPER_PATH)
    assert headers["Authorization"] == "Bearer " + KEY
    assert headers["Content-Type"].startswith("multipart/form-data; boundary=")
    with open(wav, "rb") as f:
        assert f.read() in body
    assert b'name="model"\r\n\r\nwhisper-1' in body and b'filename="speech.wav"' in body


def test_speech_transcription_without_segments_gives_one_segment(service, wav):
    service.routes[WHISPER_PATH] = (200, {"text": "all of it", "duration": 2.0, "language": "german"})
    assert run(OpenAIWhisperAudioToText(api_key=KEY, base_url=service.url).convert(wav)) == [
        AudioTranscript("all of it", 0.0, 2.0, "german")]


@pytest.mark.parametrize(
    "status, answer, expected",
    [
        (401, {"error": {"message": "Incorrect API key provided"}}, "answered 401: Incorrect API key provided"),
        (500, b"upstream down", "answered 500: upstream down"),
        (200, b"not json", "not a JSON object"),
        (200, {"segments": []}, "without text"),
    ],
)
def test_speech_transcription_failures(service, wav, status, answer, expected):
    service.routes[WHISPER_PATH] = (status, answer)
    with pytest.raises(TranscriptionError, match=expected) as info:
        run(OpenAIWhisperAudioToText(api_key=KEY, base_url=service.url).convert(wav))
    assert KEY not in str(info.value)


def _fifo(path):
    os.mkfifo(path)


@pytest.mark.parametrize("make, error, code", [
    (lambda path: None, FileNotFoundError, errno.ENOENT),
    (os.mkdir, IsADirectoryError, errno.EISDIR),
    (_fifo, OSError, errno.EINVAL),  # refused at once, never waited on for a writer
])
def test_an_unreadable_audio_file_is_the_hosts_os_error_and_sends_nothing(service, tmp_path, make, error, code):
    path = str(tmp_path / "speech.wav")
    make(path)
    with pytest.raises(OSError) as info:
        run(OpenAIWhisperAudioToText(api_key=KEY, base_url=service.url).convert(path))
    assert type(info.value) is error
    assert (info.value.errno, info.value.filename) == (code, path)
    assert service.requests == []


def test_unreachable_service_is_a_connection_error(wav):
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    with pytest.raises(ConnectionError):
        run(OpenAIWhisperAudioToText(api_key=KEY, base_url=f"http://127.0.0.1:{port}").convert(wav))


def test_converter_text_forms_hide_the_key():
    c = OpenAIWhisperAudioToText(api_key=KEY)
    assert KEY not in repr(c) and KEY not in str(c) and "https://api.openai.com" in repr(c)
    assert isinstance(c, BaseAudioToText) and isinstance(YouTubeTranscriptAudioToText(), BaseAudioToText)
    with pytest.raises(TypeError):
        BaseAudioToText()


def timedtext(video, lang):
    return f"/api/timedtext?v={video}&lang={lang}&fmt=json3"


EVENTS = {"events": [
    {"tStartMs": 0, "dDurationMs": 1200, "segs": [{"utf8": "Hello"}, {"utf8": " world"}]},
    {"tStartMs": 1200, "aAppend": 1, "segs": [{"utf8": "\n"}]},
    {"tStartMs": 1300},
    {"tStartMs": 1500, "dDurationMs": 500, "segs": [{"utf8": "again"}]},
]}


def test_video_transcript_segments_and_language_fallback(service):
    service.routes[timedtext("dQw4w9WgXcQ", "fr")] = (200, EVENTS)
    conv = YouTubeTranscriptAudioToText(base_url=service.url, languages=["de", "fr"])
    segments = run(conv.convert("https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=3"))
    assert segments == [AudioTranscript("Hello world", 0.0, 1.2, "fr"), AudioTranscript("again", 1.5, 2.0, "fr")]
    assert [r[1] for r in service.requests] == [timedtext("dQw4w9WgXcQ", "de"), timedtext("dQw4w9WgXcQ", "fr")]


@pytest.mark.parametrize("answer", [(404, b""), (200, b""), (200, {"events": []}), (200, {"events": [{"segs": [{"utf8": "\n"}]}]})])
def test_video_without_transcript_raises(service, answer):
    service.routes[timedtext("dQw4w9WgXcQ", "en")] = answer
    with pytest.raises(NoTranscriptError, match="no transcript for video dQw4w9WgXcQ in en"):
        run(YouTubeTranscriptAudioToText(base_url=service.url).convert("dQw4w9WgXcQ"))


def test_video_transcript_service_error(service):
    service.routes[timedtext("dQw4w9WgXcQ", "en")] = (503, b"busy")
    with pytest.raises(TranscriptionError, match="answered 503"):
        run(YouTubeTranscriptAudioToText(base_url=service.url).convert("https://youtu.be/dQw4w9WgXcQ"))


@pytest.mark.parametrize(
    "source, video",
    [
        ("dQw4w9WgXcQ", "dQw4w9WgXcQ"),
        ("https://www.youtube.com/watch?v=dQw4w9WgXcQ", "dQw4w9WgXcQ"),
        ("https://m.youtube.com/watch?feature=share&v=dQw4w9WgXcQ", "dQw4w9WgXcQ"),
        ("https://youtu.be/dQw4w9WgXcQ?si=x", "dQw4w9WgXcQ"),
        ("https://www.youtube.com/shorts/dQw4w9WgXcQ", "dQw4w9WgXcQ"),
        ("https://www.youtube.com/embed/dQw4w9WgXcQ", "dQw4w9WgXcQ"),
        ("/tmp/speech.wav", ""),
        ("https://example.com/watch?v=dQw4w9WgXcQ", ""),
        ("https://www.youtube.com/watch?v=short", ""),
    ],
)
def test_video_ids(source, video):
    assert _core.platform.transcription.video_id(source) == video


def test_a_source_that_is_no_video_fails_without_a_request(service, wav):
    with pytest.raises(TranscriptionError, match="does not name a video"):
        run(YouTubeTranscriptAudioToText(base_url=service.url).convert(wav))
    assert service.requests == []
