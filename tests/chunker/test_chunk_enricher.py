import pytest

from chunker_records import BASE
from orvant.chunker.structured_element.chunk_enricher import enrich_audio_chunk, enrich_chunk, enrich_pdf_chunk
from orvant.model.element import Element
from orvant.model.element_metadata import ElementMetadata

AUDIO = {"source": "talk.mp3", "source_type": "audio", "loaded_datetime": BASE["loaded_datetime"]}


def element(text, base=BASE, **extra):
    return Element(text=text, structure="uncategorized", metadata=ElementMetadata(**base, **extra))


@pytest.mark.parametrize(
    "sources, position",
    [
        ([element("a")], None),  # no boxes at all: no key, not an empty list
        ([element("a", coordinates=[1, 2, 3, 4]), element("b", page_number=2),
          element("c", coordinates=[5, 6, 7, 8], page_number=3)],
         [{"coordinates": [5, 6, 7, 8], "page_number": 3}]),
        ([element("a", coordinates=[1, 2, 3, 4], page_number=1), element("b", coordinates=[1, 2, 3, 4], page_number=1),
          element("c", coordinates=None, page_number=2)],
         [{"coordinates": [1, 2, 3, 4], "page_number": 1}, {"coordinates": [1, 2, 3, 4], "page_number": 1},
          {"coordinates": None, "page_number": 2}]),
    ],
    ids=["no-boxes", "half-keys-skipped", "duplicates-and-null-kept"],
)
def test_pdf_positions(sources, position):
    chunk = element("chunk")
    assert enrich_pdf_chunk(chunk, sources) is chunk
    assert enrich_chunk(element("chunk"), sources).metadata.model_dump().get("position") == position
    assert chunk.metadata.model_dump().get("position") == position


@pytest.mark.parametrize("source_type", ["docx", "txt", "html", "PDF"])
def test_other_sources_are_returned_unchanged(source_type):
    chunk = element("a\n\nb", base={**BASE, "source_type": source_type})
    before = chunk.metadata.model_dump()
    assert enrich_chunk(chunk, [element("x", coordinates=[1, 2, 3, 4], page_number=1)]) is chunk
    assert chunk.text == "a\n\nb" and chunk.metadata.model_dump() == before


def test_audio_transcripts():
    sources = [element("first part", AUDIO, start_time=0.0, end_time=1.5, lang_id="en"),
               element("second part", AUDIO, start_time=1.5, end_time=3.0)]
    chunk = element("part\n\nsecond\n\n\nthird\n\n\n\nend", AUDIO)
    assert enrich_chunk(chunk, sources) is chunk
    assert chunk.text == "part\nsecond\n\nthird\n\nend"
    assert chunk.metadata.transcripts == [
        {"text": "first part", "start_time": 0.0, "end_time": 1.5, "lang_id": "en"},
        {"text": "second part", "start_time": 1.5, "end_time": 3.0, "lang_id": None},
    ]


def test_audio_segment_without_end_time_fails():
    with pytest.raises(AttributeError, match="end_time"):
        enrich_audio_chunk(element("x", AUDIO), [element("seg", AUDIO, start_time=0.0)])
