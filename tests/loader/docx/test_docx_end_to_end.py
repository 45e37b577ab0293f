"""A DOCX file through the whole road: loader, DOCXParser, StructuredElementChunker."""

import pytest

from orvant.chunker.structured_element.structured_element_chunker import StructuredElementChunker
from orvant.loader.docx import DOCX2PythonLoader, PythonDOCXLoader
from orvant.parser.document.docx_parser import DOCXParser


@pytest.mark.parametrize("loader", [PythonDOCXLoader(), DOCX2PythonLoader()], ids=type)
def test_headings_reach_the_chunks_at_their_levels(docx, loader):
    records = DOCXParser().parse(loader.load(docx("headers.docx")))
    structures = {r["text"]: r["structure"] for r in records}
    assert structures["Section one"] == "heading 1"  # "heading 1" in styles.xml, shown as "Heading 1"
    assert structures["body one"] == "paragraph"
    assert structures["Default header"] == "header"
    chunks = StructuredElementChunker().chunk(records)
    body = [c for c in chunks if "body three" in c["text"]]
    assert body and body[0]["metadata"]["heading 1"] == "Section three"
    assert all("Default header" not in c["text"] for c in chunks)  # headers are left out


def test_title_and_numeric_heading(docx):
    records = DOCXParser().parse(PythonDOCXLoader().load(docx("styles.docx")))
    by_text = {r["text"]: r["structure"] for r in records}
    assert by_text["Report"] == "title"
    assert by_text["1"] == "heading 1"  # a heading whose text is "1" keeps its style
    assert by_text["Scope"] == "heading 2"
    chunks = StructuredElementChunker().chunk(records)
    scoped = next(c for c in chunks if "two spaces around" in c["text"])
    assert scoped["metadata"]["title"] == "Report"
    assert scoped["metadata"]["heading 1"] == "1" and scoped["metadata"]["heading 2"] == "Scope"
