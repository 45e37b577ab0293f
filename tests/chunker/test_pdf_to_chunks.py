"""A generated PDF through the PDF loader and the PDF parser into the structured element
chunker."""
import os
import subprocess
import sys

import pytest

from orvant.chunker.structured_element import StructuredElementChunker
from orvant.loader.pdf.pdf_miner_loader import PDFMinerLoader
from orvant.parser.document.pdf_parser import PDFParser

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FIXTURES = os.path.join(ROOT, "tests", "fixtures")
REPORT = os.path.join(FIXTURES, "out", "pdf_report.pdf")


@pytest.fixture(scope="session")
def report_pdf():
    if not os.path.exists(REPORT):
        subprocess.run([sys.executable, os.path.join(FIXTURES, "gen_pdf.py"), os.path.join(FIXTURES, "out")],
                       check=True)
    return REPORT


def test_pdf_to_chunks(report_pdf):
    records = PDFParser().parse(PDFMinerLoader().load(report_pdf))
    chunks = StructuredElementChunker().chunk(records)
    assert chunks
    ids = [c["metadata"]["chunk_id"] for c in chunks]
    assert len(set(ids)) == len(ids)
    for i, c in enumerate(chunks):
        md = c["metadata"]
        assert md["source"] == "pdf_report.pdf" and md["source_type"] == "pdf"
        assert md["previous_chunk"] == (ids[i - 1] if i else None)
        assert md["next_chunk"] == (ids[i + 1] if i + 1 < len(ids) else None)
        assert md["position"] and all(p["page_number"] >= 1 and len(p["coordinates"]) == 4 for p in md["position"])
    if PDFParser is not None:
        assert any("title" in c["metadata"] or "heading 1" in c["metadata"] for c in chunks)
