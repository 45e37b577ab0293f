"""What a file writes as a font name, and the numbers its content streams scale text by, never
cost the whole file.

Font names are bytes, not always UTF-8 (a Shift-JIS name, a byte with its high bit flipped): the
loaders that follow PyMuPDF give the name as PyMuPDF does, the loaders that follow pdfminer (which
keeps such a name as bytes) give its UTF-8 with U+FFFD for what is not. A page whose text is scaled
past what a 64-bit integer holds costs at most that page, with the warning an unreadable page gets.
"""

import importlib
import logging
import os
import sys

import fitz
import pytest
from pdfminer.high_level import extract_pages
from pdfminer.layout import LTChar, LTTextContainer

from hostile_pdfs import LOCAL_PDF_LOADERS, TEXT_PDF_LOADERS

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fixtures"))
import gen_pdf_font_names as names  # noqa: E402
import gen_pdf_number_range as numbers  # noqa: E402

MINER_LOADERS = [spec for spec in TEXT_PDF_LOADERS if ".pdf_miner" in spec]
MUPDF_LOADERS = [spec for spec in TEXT_PDF_LOADERS if ".pymupdf" in spec]


def load(spec, path):
    module, name = spec.rsplit(".", 1)
    return getattr(importlib.import_module(module), name)().load(path)


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    out = tmp_path_factory.mktemp("names_numbers")
    names.main(str(out))
    numbers.main(str(out))
    return str(out)


def pymupdf_fonts(path):
    doc = fitz.open(path)
    return {s["font"] for b in doc[0].get_text("dict")["blocks"] for l in b.get("lines", []) for s in l["spans"]}


def pdfminer_fonts(path):
    found = set()
    for page in extract_pages(path):
        for box in page:
            if isinstance(box, LTTextContainer):
                for line in box:
                    for c in line:
                        if isinstance(c, LTChar):
                            found.add(c.fontname.decode("utf-8", "replace") if isinstance(c.fontname, bytes) else c.fontname)
    return found


@pytest.mark.parametrize("name", sorted(names.CASES))
def test_the_oracles_read_the_names_bytes(files, name):
    _, _, raw = names.CASES[name]
    shown = raw.split(b"+", 1)[1] if b"+" in raw else raw
    assert pymupdf_fonts(os.path.join(files, name)) == {shown.decode("latin-1")}
    assert pdfminer_fonts(os.path.join(files, name)) == {raw.decode("utf-8", "replace")}


@pytest.mark.parametrize("spec", TEXT_PDF_LOADERS)
@pytest.mark.parametrize("name", sorted(names.CASES))
def test_a_font_name_that_is_not_utf8_reaches_python_as_its_peer_reads_it(files, name, spec):
    path = os.path.join(files, name)
    records = load(spec, path)
    assert " ".join(r["text"] for r in records).split() == names.TEXT.split()
    expected = pymupdf_fonts(path) if spec in MUPDF_LOADERS else pdfminer_fonts(path)
    assert {r["metadata"]["font_family"] for r in records} == expected


@pytest.mark.parametrize("spec", LOCAL_PDF_LOADERS)
@pytest.mark.parametrize("name", sorted(numbers.CASES))
def test_a_page_scaled_past_the_integers_costs_at_most_that_page(files, name, spec, caplog):
    caplog.set_level(logging.WARNING)
    records = load(spec, os.path.join(files, name))
    if spec not in TEXT_PDF_LOADERS:
        assert records == []  # no table in these files
        return
    pages = {}
    for r in records:
        pages.setdefault(r["metadata"]["page_number"], []).append(r["text"])
    assert sorted(pages) == [1, 3]
    assert " ".join(pages[1]).split() == numbers.TEXTS[0].split()
    assert " ".join(pages[3]).split() == numbers.TEXTS[2].split()
    if spec in MINER_LOADERS:
        skipped = [m for m in caplog.messages if "page 2" in m and "skipped" in m]
        assert len(skipped) == 1, caplog.messages
