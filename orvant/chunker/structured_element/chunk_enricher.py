"""The default chunk enrichers: page positions for PDF chunks, transcript segments for audio
chunks. Each takes a chunk and the elements it was cut from and returns the chunk, changed in
place."""
from orvant import _core
from orvant.model.element import Element


def enrich_chunk(chunk: Element, elements: list[Element]) -> Element:
    """Enriches a PDF or audio chunk; returns any other chunk unchanged."""
    return _core.chunker.structured_element.enrich("chunk", chunk, elements)


def enrich_pdf_chunk(chunk: Element, elements: list[Element]) -> Element:
    """Sets `position`: the box and page of every source element that has both."""
    return _core.chunker.structured_element.enrich("pdf", chunk, elements)


def enrich_audio_chunk(chunk: Element, elements: list[Element]) -> Element:
    """Turns blank lines into line breaks and sets `transcripts`, one entry per source segment."""
    return _core.chunker.structured_element.enrich("audio", chunk, elements)
