"""The block and span loaders read what MuPDF draws for a page's annotations, the appearances MuPDF
makes itself included (form fields with values and no appearance, a choice field, a FreeText
annotation without one), as PyMuPDF reads them."""

import os
import sys

import fitz
import pytest

from orvant.loader.pdf import PyMuPDFLoader, PyMuPDFSpanLoader

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "fixtures"))
import gen_pdf_annotations as gen  # noqa: E402


def pymupdf_blocks(path):
    """PyMuPDF's text blocks of the first page, each block's lines joined by spaces."""
    with fitz.open(path) as doc:
        return [" ".join(b[4].split()) for b in doc[0].get_text("blocks") if b[4].strip()]


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    out = tmp_path_factory.mktemp("annotations")
    gen.main(str(out))
    return str(out)


# (file, a text only an appearance MuPDF makes shows)
CASES = [
    ("form_need_appearances.pdf", "Jane Roe"),
    ("form_choice_and_stale_appearance.pdf", "Green"),
    ("free_text_annotations.pdf", "Note without appearance"),
]


@pytest.mark.parametrize("name,made", CASES, ids=[c[0] for c in CASES])
def test_block_loader_reads_the_appearances_pymupdf_reads(files, name, made):
    path = os.path.join(files, name)
    expected = pymupdf_blocks(path)
    assert expected[0] == "Form body" and made in expected
    records = PyMuPDFLoader().load(path)
    assert [r["text"] for r in records] == expected
    assert {r["metadata"]["page_number"] for r in records} == {1}


@pytest.mark.parametrize("name,made", CASES, ids=[c[0] for c in CASES])
def test_span_loader_reads_the_appearances_pymupdf_reads(files, name, made):
    path = os.path.join(files, name)
    expected = pymupdf_blocks(path)
    records = PyMuPDFSpanLoader().load(path)
    assert " ".join(" ".join(r["text"] for r in records).split()) == " ".join(expected)
