"""The PDF loaders share one pool of page threads: loads in several Python threads at once, and a
load in a child made by fork after the pool started (while it waits for work, and while it reads
another file), give the same records as one load alone."""

import multiprocessing
import os
import subprocess
import sys
import threading
import time

import pytest

from orvant import _core
from orvant.loader.pdf.pdf_miner_loader import PDFMinerLoader
from orvant.loader.pdf.pdf_miner_word_loader import PDFMinerWordLoader
from orvant.loader.pdf.pdf_plumber_loader import PDFPlumberLoader
from orvant.loader.pdf.tabula_loader import TabulaLoader
from orvant.loader.pdf.text_inject_pdf_plumber_loader import TextInjectPDFPlumberLoader
from tests.processes import came_true, described, settle_by_work
from tests.sanitizer import UNDER_ASAN

_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
sys.path.insert(0, os.path.join(_ROOT, "tests", "hostile"))
import hostile_pdfs  # noqa: E402

_FIXTURES = os.path.join(os.path.dirname(__file__), "..", "..", "fixtures")
_OUT = os.path.abspath(os.path.join(_FIXTURES, "out"))
_MANY_PAGES = "tables_100_pages.pdf"


@pytest.fixture(scope="module")
def many_pages():
    path = os.path.join(_OUT, _MANY_PAGES)
    if not os.path.exists(path):
        subprocess.run([sys.executable, os.path.join(_FIXTURES, "gen_pdf_tables.py"), _OUT], check=True)
    return path


@pytest.fixture(scope="module")
def long_file(tmp_path_factory):
    """Pages enough that a walk of them takes several of the pool's threads beside its caller."""
    return hostile_pdfs.many_pages(tmp_path_factory.mktemp("pool") / "long.pdf", 300)


def _timeless(records):
    """The records without their load time (each load stamps its own)."""
    return [{**r, "metadata": {k: v for k, v in r["metadata"].items() if k != "loaded_datetime"}} for r in records]


LOADERS = [PDFMinerLoader, PDFMinerWordLoader, PDFPlumberLoader, TabulaLoader, TextInjectPDFPlumberLoader]


def test_pool_has_threads():
    assert _core.platform.pdf.page_pool_threads() >= 1


def test_loads_in_several_threads_give_the_records_of_one_load(many_pages, long_file, pdf_dir):
    files = [many_pages, long_file, os.path.join(pdf_dir, "pdf_report.pdf")]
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
    count = len(PDFMinerLoader().load(path))
    queue.put((count, len(os.listdir("/proc/self/task"))))  # its threads: the ones its load started


# A child that has not ended by then is stuck (its load takes a few seconds), unless the machine's
# other work kept it from the cores (tests/processes.py).
_CHILD_BOUND = 60

# The moments of the fork: the pool waits for work (its threads have let go of the last walk), or
# the load of another thread has them at work. A child that took the parent's pool, or a lock one
# of its threads held at the fork, would wait for ever.
MOMENTS = ["waits for work", "reads for another load"]


@pytest.mark.parametrize("moment", MOMENTS)
def test_a_forked_child_reads_with_a_pool_of_its_own(moment, long_file):
    if moment == "reads for another load" and UNDER_ASAN:
        pytest.skip("AddressSanitizer's runtime of this toolchain does not hold its allocator across a fork: "
                    "a child forked while another thread allocates may wait for ever in its first allocation")
    expected = len(PDFMinerLoader().load(long_file))  # the pool's threads took part
    reading, stop = None, threading.Event()
    if moment == "waits for work":
        assert came_true(_core.platform.pdf.page_pool_idle, 60), "the pool's threads never went idle"
    else:
        walked = _core.platform.pdf.pages_walked()

        def read():
            while not stop.is_set():
                PDFMinerLoader().load(long_file)

        reading = threading.Thread(target=read)
        reading.start()
        assert came_true(lambda: _core.platform.pdf.pages_walked() > walked + 10, 60), "the other load read no page"
    ctx = multiprocessing.get_context("fork")
    queue = ctx.Queue()
    child = ctx.Process(target=_load_in_child, args=(long_file, queue))

    def settle(deadline):
        child.join(max(0.0, deadline - time.monotonic()))
        return not child.is_alive()

    stuck = ""
    try:
        started = time.monotonic()
        child.start()
        ended = settle(started + _CHILD_BOUND) or settle_by_work(child.pid, started, _CHILD_BOUND, settle,
                                                                 lambda: not child.is_alive())
        if not ended:
            stuck = described(child.pid)
    finally:
        stop.set()
        if reading is not None:
            reading.join()
        if child.is_alive():
            child.kill()
            child.join()
    assert ended, f"the child's load never finished\n{stuck}"
    assert child.exitcode == 0
    count, threads = queue.get(timeout=5)
    assert count == expected
    # a pool of one thread gives a walk no other thread: its caller reads alone
    assert (threads > 1) == (_core.platform.pdf.page_pool_threads() > 1)
