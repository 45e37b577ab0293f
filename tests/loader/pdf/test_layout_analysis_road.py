"""A recorded analysis result through the whole road: PipelineLoader with the document-analysis
loader, PipelineParser(PDFParser, TableCaptionParser), StructuredElementChunker."""

import json
import os
import subprocess
import sys

import pytest

from orvant.chunker.structured_element import StructuredElementChunker
from orvant.loader.pdf import AzureAIDocumentIntelligenceLoader
from orvant.loader.pipeline_loader import PipelineLoader
from orvant.parser import PipelineParser
from orvant.parser.document import PDFParser
from orvant.parser.table import TableCaptionParser

FIXTURES = os.path.join(os.path.dirname(__file__), "..", "..", "fixtures")
RESULT = os.path.abspath(os.path.join(FIXTURES, "out", "layout_result.json"))


@pytest.fixture(scope="module")
def recorded():
    if not os.path.exists(RESULT):
        subprocess.run([sys.executable, os.path.join(FIXTURES, "gen_layout_result.py"), os.path.dirname(RESULT)],
                       check=True)
    with open(RESULT, encoding="utf-8") as f:
        return json.load(f)


@pytest.fixture(scope="module")
def parsed(recorded):
    loader = PipelineLoader()
    loader.add_loader(AzureAIDocumentIntelligenceLoader("https://unused.invalid", "unused"))
    parser = PipelineParser()
    parser.add_parser(PDFParser())
    parser.add_parser(TableCaptionParser())
    return parser.parse(loader.load("report.pdf", raw_output=recorded))


def structures(records, text):
    return [r["structure"] for r in records if r["text"] == text]


def test_roles_give_the_structures(parsed):
    assert structures(parsed, "Annual Overview") == ["title"]
    assert [structures(parsed, f"Chapter {p}") for p in (1, 2, 3)] == [["heading 1"]] * 3
    assert structures(parsed, "Quarterly Report 2026") == ["header"] * 3
    assert structures(parsed, "Confidential") == ["footer"] * 3
    assert [structures(parsed, str(p)) for p in (1, 2, 3)] == [["footer"]] * 3
    assert structures(parsed, "1 Figures are unaudited.") == ["footnote"]


def test_tables_replace_their_cell_paragraphs(parsed):
    tables = [r for r in parsed if r["structure"] == "table"]
    assert [t["metadata"]["raw_table"] for t in tables] == [
        [["Region", "Revenue", "Change"], ["North", "120", "+4%"], ["South", "95", "-2%"]],
        [["Quarter", "Result", "Result"], ["Q1", "12", "up"], ["Q2", "15", "up"]]]
    assert [t["metadata"]["caption"] for t in tables] == ["Table 1: Revenue by region", "Table 2: Results by quarter"]
    cell_texts = {"Region", "North", "120", "Q1", "Quarter"}
    assert not [r for r in parsed if r["text"] in cell_texts]
    # each table stands where its first cell paragraph stood: after its caption, on its page
    order = [(r["metadata"]["page_number"], r["structure"] if r["structure"] == "table" else r["text"]) for r in parsed]
    assert order.index((2, "Table 1: Revenue by region")) + 1 == order.index((2, "table"))


def test_chunks_carry_the_structure(parsed):
    chunks = StructuredElementChunker().chunk(parsed)
    assert chunks
    ids = [c["metadata"]["chunk_id"] for c in chunks]
    assert len(set(ids)) == len(ids)
    titled = [c for c in chunks if c["metadata"].get("title") == "Annual Overview"]
    assert titled
    assert any(c["metadata"].get("heading 1") == "Chapter 3" for c in chunks)
    assert all(c["metadata"]["source"] == "report.pdf" for c in chunks)
