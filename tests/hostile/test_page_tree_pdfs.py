"""PDFs whose page list names objects that are not pages (past the cross-reference table, free,
zero, negative, a font...), PDFs whose page tree counts are wrong, and small PDFs whose page tree
leads to the same objects many times or names a million kids that are no page, through every
local PDF loader, each in a child process (see hostile_harness): the readable pages load as
PyMuPDF reads them, the others are skipped, every page object the kids lead to is read once
whatever the counts say (as pdfminer reads them), the kids that are no page and those met again
are left out with one warning naming how many, and a file with no readable page is a
DamagedPDFError. A crash fails the test."""

import json
import os
import re
import sys

import fitz
import pytest
from pdfminer.high_level import extract_text

from hostile_harness import resident_allowance, run_code
from hostile_pdfs import TABLE_PDF_LOADERS, TEXT_PDF_LOADERS

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fixtures"))
import gen_pdf_page_tree as gen  # noqa: E402

TEXT_LOADERS, TABLE_LOADERS = TEXT_PDF_LOADERS, TABLE_PDF_LOADERS
ALL_LOADERS = TEXT_LOADERS + TABLE_LOADERS

# The child runs every loader in turn on a copy of the file of its own (so a table loader reads
# the pages itself rather than what a text loader read before it), naming each on stderr first so
# a crash names it, and writes, per loader, the (page number, text) of every record or the
# exception's class, and the warnings logged meanwhile (the copy's name in them made the file's).
_CODE = """
import importlib, json, logging, shutil, sys
logging.basicConfig(level=logging.WARNING)
warned = []
class Kept(logging.Handler):
    def emit(self, record):
        warned.append(record.getMessage())
logging.getLogger().addHandler(Kept(logging.WARNING))
ends, warnings = {}, {}
for spec in %r:
    module, name = spec.rsplit(".", 1)
    print("loading with", name, file=sys.stderr, flush=True)
    copy = path + "." + name + ".pdf"
    shutil.copyfile(path, copy)
    del warned[:]
    try:
        records = getattr(importlib.import_module(module), name)().load(copy)
        ends[spec] = [[r["metadata"]["page_number"], r["text"]] for r in records]
    except Exception as e:
        ends[spec] = type(e).__name__
    warnings[spec] = [w.replace(copy, path) for w in warned]
with open(path + ".out.json", "w") as f:
    json.dump({"ends": ends, "warnings": warnings}, f)
result = ends
""" % (ALL_LOADERS,)


def run_all(path, memory_mb=1024, seconds=120):
    """Per loader: the list of (page number, text) of its records, or its exception's class name;
    per loader the warnings it logged; and the child's Outcome."""
    out = path + ".out.json"
    if os.path.exists(out):
        os.unlink(out)
    outcome = run_code(_CODE, path, memory_mb=memory_mb, seconds=seconds)
    assert outcome.status == "result", f"{outcome.error_type}: {outcome.message}"
    with open(out) as f:
        got = json.load(f)
    ends = {spec: end if isinstance(end, str) else [tuple(r) for r in end] for spec, end in got["ends"].items()}
    return ends, got["warnings"], outcome


def oracle_lines(data):
    """PyMuPDF's first text line of each page position (from 1), "" where it reads nothing."""
    doc = fitz.open(stream=data, filetype="pdf")
    lines = {}
    for i in range(doc.page_count):
        try:
            lines[i + 1] = (doc[i].get_text().strip().splitlines() or [""])[0]
        except RuntimeError:  # MuPDF's lookup finds no page there
            lines[i + 1] = ""
    return lines


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    out = tmp_path_factory.mktemp("page_tree")
    gen.main(str(out))
    return str(out)


CASES = sorted(gen.CASES)


@pytest.mark.parametrize("name", CASES)
def test_readable_pages_are_the_ones_pymupdf_reads(name):
    data, readable, _ = gen.CASES[name]
    lines = oracle_lines(data)
    assert [p for p, line in lines.items() if line.startswith("page text")] == readable


@pytest.mark.parametrize("name", CASES)
def test_every_loader_reads_the_readable_pages(files, name):
    data, readable, left_out = gen.CASES[name]
    lines = oracle_lines(data)
    doc = fitz.open(stream=data, filetype="pdf")
    # A kid left out takes no page number (a page named again is read where it first came): the
    # pages after it come one number sooner.
    readable = [p for p in readable if p not in left_out]
    number = {p: p - len([q for q in left_out if q < p]) for p in readable}
    # Only the files made with a ruled table on their last page have one.
    ruled = [number[p] for p in readable if "a1" in doc[p - 1].get_text()]
    path = os.path.join(files, name)
    ends, warnings, _ = run_all(path)
    check_loaders(ends, {number[p]: lines[p] for p in readable}, ruled)
    check_left_out(path, ends, warnings, len(left_out))


def check_loaders(ends, lines, ruled):
    """Every loader ended with records: the text loaders' on the pages of `lines` (page number ->
    a line of its text), the table loaders' the ruled table on each page of `ruled`; with no
    line, every loader raised DamagedPDFError."""
    if not lines:
        assert ends == {spec: "DamagedPDFError" for spec in ALL_LOADERS}
        return
    for spec in ALL_LOADERS:
        records = ends[spec]
        assert not isinstance(records, str), (spec, records)
        if spec in TEXT_LOADERS:
            assert sorted({p for p, _ in records}) == sorted(lines), spec
            for p, line in lines.items():
                text = " ".join(" ".join(t for q, t in records if q == p).split())
                assert line in text, (spec, p, text)
        else:
            assert [p for p, _ in records] == ruled, spec
            for _, text in records:
                assert all(word in text for word in ("a1", "b1", "a2", "b2")), (spec, text)


def check_left_out(path, ends, warnings, count):
    """Every loader that ended with records logged one warning on the kids left out of `path`'s
    pages, naming how many, when `count` of them were; none when none were."""
    for spec in ALL_LOADERS:
        if isinstance(ends[spec], str):
            continue
        said = [w for w in warnings[spec] if "left out" in w]
        if not count:
            assert said == [], spec
            continue
        assert len(said) == 1, (spec, warnings[spec])
        assert str(count) in re.findall(r"\d+", said[0].replace(path, "")), (spec, said[0])


COUNT_CASES = sorted(gen.COUNT_CASES)


def pdfminer_pages(path):
    """pdfminer.six's text of each page, in order."""
    with open(path, "rb") as f:
        return [page for page in extract_text(f).split("\f") if page.strip()]


# pdfminer recurses without end into a node met again on its own path.
@pytest.mark.parametrize("name", [n for n in COUNT_CASES if "cycle" not in n and "among" not in n])
def test_pdfminer_reads_the_pages_the_kids_lead_to(files, name):
    _, texts, _ = gen.COUNT_CASES[name]
    pages = pdfminer_pages(os.path.join(files, name))
    assert len(pages) == len(texts)
    for page, text in zip(pages, texts):
        assert text in page


@pytest.mark.parametrize("name", COUNT_CASES)
def test_every_loader_reads_every_page_whatever_the_counts_say(files, name):
    _, texts, left_out = gen.COUNT_CASES[name]
    path = os.path.join(files, name)
    ends, warnings, _ = run_all(path)
    # The ruled table is on the last page.
    check_loaders(ends, dict(enumerate(texts, 1)), [len(texts)])
    check_left_out(path, ends, warnings, left_out)


# A few kilobytes that lead to millions of pages, or to a million kids that are no page: each
# page object is read once, in the time and memory of a small file.
@pytest.mark.parametrize("name", sorted(gen.HOSTILE_CASES))
def test_every_loader_reads_each_page_object_once(files, name):
    _, texts, left_out = gen.HOSTILE_CASES[name]
    path = os.path.join(files, name)
    assert os.path.getsize(path) < 16384
    ends, warnings, outcome = run_all(path, memory_mb=768, seconds=60)
    # The ruled table is on the last page.
    check_loaders(ends, dict(enumerate(texts, 1)), [len(texts)])
    check_left_out(path, ends, warnings, left_out)
    assert outcome.peak_mb < resident_allowance(200), outcome.peak_mb
