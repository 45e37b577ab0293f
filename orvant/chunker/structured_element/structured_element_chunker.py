"""StructuredElementChunker: cuts structured element records into chunk records with ids,
neighbour links, title and heading context and page positions."""
import inspect
import typing
from typing import List

from orvant import _core
from orvant.chunker.base_chunker import BaseChunker
from orvant.chunker.structured_element.chunk_enricher import (
    enrich_audio_chunk,
    enrich_chunk,
    enrich_pdf_chunk,
)
from orvant.chunker.table import TableChunker
from orvant.model.element import AUDIO, FOOTER, FOOTNOTE, HEADER, IMAGE, TABLE, VIDEO, Element
from orvant.model.element_metadata import ElementMetadata  # noqa: F401  (part of the chunk records' model)

RecursiveCharacterTextSplitter = _core.platform.text_splitter.RecursiveCharacterTextSplitter

NON_TEXT_STRUCTURE = [TABLE, AUDIO, IMAGE, VIDEO]

_NATIVE_ENRICHERS = {enrich_chunk: "chunk", enrich_pdf_chunk: "pdf", enrich_audio_chunk: "audio"}


def default_text_splitter():
    """A new splitter for marked text: heading lines, paragraphs, lines, sentences, words,
    characters; 1800 characters a piece, 360 of overlap."""
    return RecursiveCharacterTextSplitter(
        separators=["\n#", "\n\n", "\n", ". ", "! ", "? ", ", ", " ", ""],
        chunk_size=1800,
        chunk_overlap=360,
    )


class StructuredElementChunker(BaseChunker):
    """Chunks the structured element records that the document parsers produce.

    Headers, footers, footnotes, images, videos and audio elements are dropped unless the
    `excluded_structures` option says otherwise; each run of text elements is split as one text in
    which titles and headings carry "#" marks; each table goes alone to `table_chunker`; every chunk
    is passed to the chunk enricher (`enrich_chunk` option) and then gets its title and heading
    context and its ids (`file_id` option, else a digest of all input texts).
    """

    default_text_splitter = default_text_splitter()
    default_table_chunker = TableChunker()

    def __init__(self, text_splitter=default_text_splitter, table_chunker=default_table_chunker,
                 is_parent_structure_info_included=True):
        self.text_splitter = text_splitter
        self.table_chunker = table_chunker
        self.is_parent_structure_info_included = is_parent_structure_info_included

    def chunk(self, elements, **kwargs):
        if "excluded_structures" in kwargs:
            excluded = kwargs["excluded_structures"]
        else:
            excluded = [HEADER, FOOTER, FOOTNOTE, IMAGE, VIDEO, AUDIO]
        enricher = kwargs.get("enrich_chunk", enrich_chunk)
        try:
            kind = _NATIVE_ENRICHERS.get(enricher, "custom")
        except TypeError:  # an unhashable enricher is a caller's own
            kind = "custom"
        return _core.chunker.structured_element.chunk(
            self, elements, excluded, lambda: self._validate_chunk_enricher(enricher), kind, enricher,
            kwargs.get("file_id"))

    def _validate_chunk_enricher(self, actual_enrich_chunk):
        if not callable(actual_enrich_chunk):
            raise ValueError("enrich_chunk must be a callable function.")
        parameters = list(inspect.signature(actual_enrich_chunk).parameters)
        if len(parameters) != 2:
            raise ValueError("enrich_chunk must have 2 parameters (chunk, elements).")
        hints = typing.get_type_hints(actual_enrich_chunk)
        if hints.get(parameters[0]) != Element:
            raise ValueError("The first parameter of enrich_chunk must be Element.")
        second = hints.get(parameters[1])
        if second is None or (second != list[Element] and second != List[Element]):
            raise ValueError("The second parameter of enrich_chunk must be list[Element].")
        if hints.get("return") != Element:
            raise ValueError("The return type of enrich_chunk must be Element.")
