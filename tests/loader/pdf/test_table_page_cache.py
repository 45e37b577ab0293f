"""A table loader that follows a text loader on the same file takes the pages it needs from what
the text loader read (no page read again), gives the records it gives alone, and never answers
for a file that changed since."""

import os
import shutil
import subprocess
import sys
import time

import pytest

from orvant import _core
from tests.sanitizer import sized
from orvant.loader.pdf.pdf_miner_loader import PDFMinerLoader
from orvant.loader.pdf.pdf_miner_word_loader import PDFMinerWordLoader
from orvant.loader.pdf.pdf_plumber_loader import PDFPlumberLoader
from orvant.loader.pdf.tabula_loader import TabulaLoader
from orvant.loader.pdf.text_inject_pdf_plumber_loader import TextInjectPDFPlumberLoader

_FIXTURES = os.path.join(os.path.dirname(__file__), "..", "..", "fixtures")
_OUT = os.path.abspath(os.path.join(_FIXTURES, "out"))
_cache = _core.platform.pdf_tables
_walked = _core.platform.pdf.pages_walked


def ruled_table_pdf(cells):
    """A one-page PDF holding one ruled table of two rows and two columns with the given texts."""
    rules = ["100 500 m 300 500 l S", "100 520 m 300 520 l S", "100 540 m 300 540 l S",
             "100 500 m 100 540 l S", "200 500 m 200 540 l S", "300 500 m 300 540 l S"]
    spots = [(105, 525), (205, 525), (105, 505), (205, 505)]
    text = [f"BT /F1 10 Tf {x} {y} Td ({t}) Tj ET" for (x, y), t in zip(spots, cells)]
    content = "\n".join(["0.5 w"] + rules + text).encode()
    return (b"%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
            b"2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
            b"3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 400 600] "
            b"/Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >> endobj\n"
            b"4 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj\n"
            b"5 0 obj << /Length " + str(len(content)).encode() + b" >> stream\n" + content +
            b"\nendstream endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n")


def settle():
    """Waits past the file system's clock tick: what is read from now on is read of a settled file
    (what was read of a file changed a moment before is not kept)."""
    time.sleep(0.2)


def timeless(records):
    return [{**r, "metadata": {k: v for k, v in r["metadata"].items() if k != "loaded_datetime"}} for r in records]


@pytest.fixture(scope="module")
def tables_dir():
    names = ["tables_100_pages.pdf", "tables_rect_rules.pdf", "tables_page_break.pdf", "tables_stream.pdf",
             "tables_filled_only.pdf"]
    if not all(os.path.exists(os.path.join(_OUT, n)) for n in names):
        subprocess.run([sys.executable, os.path.join(_FIXTURES, "gen_pdf_tables.py"), _OUT], check=True)
    return _OUT


@pytest.mark.parametrize("name", ["tables_100_pages.pdf", "tables_rect_rules.pdf", "tables_page_break.pdf",
                                  "tables_stream.pdf", "tables_filled_only.pdf", "pdf_report.pdf"])
@pytest.mark.parametrize("text_loader", [PDFMinerLoader, PDFMinerWordLoader])
def test_table_loaders_after_a_text_loader_give_their_own_records(tables_dir, pdf_dir, name, text_loader):
    path = os.path.join(tables_dir if name.startswith("tables") else pdf_dir, name)
    for table_loader in (PDFPlumberLoader, TabulaLoader, TextInjectPDFPlumberLoader):
        _cache.clear_table_page_cache()
        alone = timeless(table_loader().load(path))
        text_loader().load(path)
        assert timeless(table_loader().load(path)) == alone, table_loader.__name__


@pytest.mark.parametrize("name, tables", [("tables_100_pages.pdf", True), ("pdf_report.pdf", False)])
def test_the_ruled_table_loader_reads_no_page_again(tables_dir, pdf_dir, name, tables):
    path = os.path.join(tables_dir if tables else pdf_dir, name)
    _cache.clear_table_page_cache()
    text = PDFMinerLoader().load(path)
    before = _walked()
    found = PDFPlumberLoader().load(path, loaded_elements=text)
    assert _walked() == before
    assert any(r["structure"] == "table" for r in found) == tables


def test_without_the_text_loader_the_table_loader_reads_every_page(tables_dir):
    path = os.path.join(tables_dir, "tables_page_break.pdf")
    _cache.clear_table_page_cache()
    before = _walked()
    assert PDFPlumberLoader().load(path)
    assert _walked() > before


def _rewrite(path, data):
    with open(path, "r+b") as f:
        f.truncate(0)
        f.write(data)


def _rewrite_keeping_times(path, data):
    st = os.stat(path)
    _rewrite(path, data)
    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))


def _replace(path, data):
    with open(path + ".new", "wb") as f:
        f.write(data)
    os.replace(path + ".new", path)


@pytest.mark.parametrize("change", [_rewrite, _rewrite_keeping_times, _replace])
def test_a_changed_file_is_read_again(tmp_path, change):
    path = str(tmp_path / "table.pdf")
    first, second = ["ab", "cd", "ef", "gh"], ["AB", "CD", "EF", "GH"]  # same sizes
    with open(path, "wb") as f:
        f.write(ruled_table_pdf(first))
    settle()
    PDFMinerLoader().load(path)
    assert [r["metadata"]["raw_table"] for r in PDFPlumberLoader().load(path)] == [[first[:2], first[2:]]]
    change(path, ruled_table_pdf(second))
    settle()
    assert [r["metadata"]["raw_table"] for r in PDFPlumberLoader().load(path)] == [[second[:2], second[2:]]]


def test_a_copy_is_read_on_its_own(tables_dir, tmp_path):
    source = os.path.join(tables_dir, "tables_page_break.pdf")
    copy = str(tmp_path / "copy.pdf")
    shutil.copyfile(source, copy)
    settle()
    PDFMinerLoader().load(source)
    before = _walked()
    PDFPlumberLoader().load(copy)
    assert _walked() > before


def test_the_cache_stays_within_its_bound(tables_dir, tmp_path):
    source = os.path.join(tables_dir, "tables_100_pages.pdf")
    copies = []
    for k in range(sized(40)):
        copies.append(str(tmp_path / f"c{k}.pdf"))
        shutil.copyfile(source, copies[-1])
    settle()
    _cache.clear_table_page_cache()
    for c in copies:
        PDFMinerLoader().load(c)
        assert 0 < _cache.table_page_cache_bytes() <= _cache.table_page_cache_limit()
    # The most recent file is kept; the first went to make room.
    before = _walked()
    PDFPlumberLoader().load(copies[-1])
    assert _walked() == before
    PDFPlumberLoader().load(copies[0])
    assert _walked() > before
