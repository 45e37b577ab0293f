import asyncio
import logging
import sys
from pathlib import Path

import pytest

from orvant.loader import PipelineLoader
from orvant.loader.audio import AudioLoader
from orvant.platform.transcription import (
    AudioTranscript,
    BaseAudioToText,
    OpenAIWhisperAudioToText,
    YouTubeTranscriptAudioToText,
)

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "platform" / "transcription"))
from standin_services import service, write_wav  # noqa: E402, F401  (service: a fixture)

KEY = "sk-live-audio-test-key-4242"


class Fake(BaseAudioToText):
    def __init__(self, result=None, error=None):
        self.result, self.error, self.calls, self.loops = result, error, [], []

    async def convert(self, source):
        self.calls.append(source)
        self.loops.append(asyncio.get_running_loop())
        await asyncio.sleep(0)
        if self.error:
            raise self.error
        return self.result


class Failing(Fake):
    pass


SEGMENTS = [AudioTranscript("Hello", 0.0, 1.5, "en"), AudioTranscript("Hello", 0.0, 1.5, "en")]


def test_converters_default_when_none_or_empty(monkeypatch):
    monkeypatch.delenv("OPENAI_API_KEY", raising=False)
    for arg in (None, []):
        convs = AudioLoader(arg).audio_to_text_converters
        assert [type(c) for c in convs] == [YouTubeTranscriptAudioToText, OpenAIWhisperAudioToText]
    given = [Fake(SEGMENTS)]
    loader = AudioLoader(given)
    assert loader.audio_to_text_converters is given
    assert loader.logger.name == "AudioLoader"

    class MyAudioLoader(AudioLoader):
        pass

    assert MyAudioLoader(given).logger.name == "MyAudioLoader"


def test_segments_become_elements(tmp_path):
    loader = AudioLoader([Fake(SEGMENTS)])
    out = loader.load("https://cdn.example/a.mp3", [{"ignored": 1}])
    assert len(out) == 2 and out[0] == out[1]
    assert out[0]["text"] == "Hello" and out[0]["structure"] == "uncategorized"
    md = out[0]["metadata"]
    assert list(md) == ["source", "source_type", "loaded_datetime", "start_time", "end_time", "lang_id"]
    assert (md["source"], md["source_type"], md["start_time"], md["end_time"], md["lang_id"]) == (
        "https://cdn.example/a.mp3", "audio", 0.0, 1.5, "en")
    assert out[0]["metadata"] is not out[1]["metadata"]


@pytest.mark.parametrize("original, recorded", [(None, "SRC"), ("", "SRC"), ("orig://x", "orig://x"), ("FILE", "f.wav")])
def test_recorded_source(tmp_path, original, recorded):
    f = tmp_path / "f.wav"
    f.write_bytes(b"")
    source = str(f) if recorded == "f.wav" and original == "FILE" else "SRC"
    original = str(f) if original == "FILE" else original
    fake = Fake(SEGMENTS[:1])
    out = AudioLoader([fake]).load(source, original_source=original)
    assert out[0]["metadata"]["source"] == recorded
    assert fake.calls == [source]


def test_first_success_wins_even_when_empty():
    first, second = Fake([]), Fake(SEGMENTS)
    assert AudioLoader([first, second]).load("s") == []
    assert second.calls == []


def test_fallback_logs_one_debug_line(caplog):
    caplog.set_level(logging.DEBUG, logger="AudioLoader")
    second = Fake(SEGMENTS[:1])
    out = AudioLoader([Failing(error=RuntimeError("boom")), second]).load("s.wav", original_source="o")
    assert [r["text"] for r in out] == ["Hello"]
    assert [(r.levelno, r.getMessage()) for r in caplog.records if r.name == "AudioLoader"] == [
        (logging.DEBUG, "Audio to Text Converter: Failing failed on s.wav: boom")]


def test_all_failing_gives_one_value_error_in_order():
    loader = AudioLoader([Failing(error=RuntimeError("one")), Fake(error=OSError("two"))])
    with pytest.raises(ValueError) as info:
        loader.load("clip.wav", original_source="not used")
    assert str(info.value) == (
        "All Audio to Text Converters failed to process audio file: clip.wav\nDetails:\n"
        "Audio to Text Converter: Failing failed on clip.wav: one\n"
        "Audio to Text Converter: Fake failed on clip.wav: two")
    loader.audio_to_text_converters = []
    with pytest.raises(ValueError) as info:
        loader.load("clip.wav")
    assert str(info.value) == "All Audio to Text Converters failed to process audio file: clip.wav\nDetails:\n"


def test_each_attempt_runs_on_a_fresh_loop_that_is_closed():
    a, b = Fake(error=RuntimeError("x")), Fake(SEGMENTS)
    loader = AudioLoader([a, b])
    loader.load("s")
    loader.load("s")
    loops = a.loops + b.loops
    assert len({id(loop) for loop in loops}) == 4 and all(loop.is_closed() for loop in loops)


def test_inside_a_running_loop_every_attempt_fails():
    fake = Fake(SEGMENTS)

    async def main():
        AudioLoader([fake]).load("s")

    with pytest.raises(ValueError, match="Details:\nAudio to Text Converter: Fake failed on s: "):
        asyncio.run(main())
    assert fake.calls == []


def test_interrupts_are_not_caught():
    second = Fake(SEGMENTS)
    with pytest.raises(KeyboardInterrupt):
        AudioLoader([Fake(error=KeyboardInterrupt()), second]).load("s")
    assert second.calls == []


def test_a_malformed_success_fails_in_conversion():
    second = Fake(SEGMENTS)
    with pytest.raises(AttributeError):
        AudioLoader([Fake(["not a segment"]), second]).load("s")
    assert second.calls == []


# --- the default converters against stand-in services on 127.0.0.1


@pytest.fixture
def wav(tmp_path):
    return write_wav(tmp_path / "memo.wav", rate=16000)


def test_default_converters_fall_back_to_speech_transcription(monkeypatch, service, wav, caplog):
    caplog.set_level(logging.DEBUG)
    service.routes["/v1/audio/transcriptions"] = (200, {"language": "english", "segments": [
        {"start": 0.0, "end": 1.0, "text": " one"}, {"start": 1.0, "end": 2.0, "text": " two"}]})
    monkeypatch.setenv("OPENAI_API_KEY", KEY)
    loader = AudioLoader()
    monkeypatch.delenv("OPENAI_API_KEY")
    for conv in loader.audio_to_text_converters:
        conv.base_url = service.url
    pipeline = PipelineLoader(cache_data_store=_MemoryStore())
    pipeline.add_loader(loader)
    out = pipeline.load(wav)
    assert [(r["text"], r["metadata"]["source"], r["metadata"]["lang_id"]) for r in out] == [
        (" one", "memo.wav", "english"), (" two", "memo.wav", "english")]
    # the video client never called out
    assert [(r[1], r[2]["Authorization"]) for r in service.requests] == [("/v1/audio/transcriptions", "Bearer " + KEY)]
    logged = "\n".join(r.getMessage() for r in caplog.records)
    assert "YouTubeTranscriptAudioToText failed on" in logged and "Cache key prefix: " in logged
    assert KEY not in logged


def test_key_is_read_at_construction_and_may_be_empty(monkeypatch, service, wav):
    service.routes["/v1/audio/transcriptions"] = (401, {"error": {"message": "Missing API key"}})
    monkeypatch.delenv("OPENAI_API_KEY", raising=False)
    loader = AudioLoader()
    monkeypatch.setenv("OPENAI_API_KEY", "set-too-late")
    loader.audio_to_text_converters[1].base_url = service.url
    with pytest.raises(ValueError, match="OpenAIWhisperAudioToText failed on .*answered 401: Missing API key"):
        loader.load(wav)
    assert [r[2]["Authorization"].strip() for r in service.requests] == ["Bearer"]


class _MemoryStore:
    def __init__(self):
        self.data = {}

    def retrieve(self, key):
        return self.data.get(key)

    def store(self, key, value, ttl):
        self.data[key] = value
