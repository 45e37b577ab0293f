"""The PDF loaders share one pool of page threads: loads in several Python threads at once, and a
load in a child made by fork after the pool started, give the same records as one load alone."""

import multiprocessing
import os
import subprocess
import sys
import threading

import pytest

from orvant import _core
from orvant.loader.pdf.pdf_miner_loader import PDFMinerLoader
from orvant.loader.pdf.pdf_miner_word_loader import PDFMinerWordLoader
from orvant.loader.pdf.pdf_plumber_loader import PDFPlumberLoader
from orvant.loader.pdf.tabula_loader import TabulaLoader
from orvant.loader.pdf.text_inject_pdf_plumber_loader import TextInjectPDFPlumberLoader

_FIXTURES = os.path.join(os.path.dirname(__file__), "..", "..", "fixtures")
_OUT = os.path.abspath(os.path.join(_FIXTURES, "out"))
_MANY_PAGES = "tables_100_pages.pdf"


@pytest.fixture(scope="module")
def many_pages():
    path = os.path.join(_OUT, _MANY_PAGES)
    if not os.path.exists(path):
        subprocess.run([sys.executable, os.path.join(_FIXTURES, "gen_pdf_tables.py"), _OUT], check=True)
    return path


def _timeless(records):
    """The records without their load time (each load stamps its own)."""
    return [{**r, "metadata": {k: v for k, v in r["metadata"].items() if k != "loaded_datetime"}} for r in records]


LOADERS = [PDFMinerLoader, PDFMinerWordLoader, PDFPlumberLoader, TabulaLoader, TextInjectPDFPlumberLoader]


def test_pool_has_threads():
    assert _core.platform.pdf.page_pool_threads() >= 1


def test_loads_in_several_threads_give_the_records_of_one_load(many_pages, pdf_dir):
    files = [many_pages, os.path.join(pdf_dir, "pdf_report.pdf")]
    alone = {(cls, path): _timeless(cls().load(path)) for cls in LOADERS for path in files}
    assert all(alone[(PDFMinerLoader, path)] for path in files)
    assert alone[(PDFPlumberLoader, many_pages)]
    jobs = [(cls, path) for cls in LOADERS for path in files] * 2
    got = [None] * len(jobs)
    errors = []

    def run(k):
        try:
            cls, path = jobs[k]
            got[k] = _timeless(cls().load(path))
        except BaseException as e:  # reported below
            errors.append(e)

    threads = [threading.Thread(target=run, args=(k,)) for k in range(len(jobs))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    for k, job in enumerate(jobs):
        assert got[k] == alone[job], job[0].__name__


def _load_in_child(path, queue):
    queue.put(len(PDFMinerLoader().load(path)))


def test_a_forked_child_reads_with_a_pool_of_its_own(many_pages):
    expected = len(PDFMinerLoader().load(many_pages))  # the parent's pool is running
    ctx = multiprocessing.get_context("fork")
    queue = ctx.Queue()
    child = ctx.Process(target=_load_in_child, args=(many_pages, queue))
    child.start()
    child.join(60)
    alive = child.is_alive()
    if alive:
        child.kill()
    assert not alive, "the child's load never finished"
    assert child.exitcode == 0
    assert queue.get(timeout=5) == expected
