"""The host's cyclic garbage collector stays on for the other threads while a PDF load runs: a
loader may turn it off only while it holds the GIL itself (building records), and a thread that
runs Python code at all holds the GIL then, so every sample a watcher thread takes must see it on."""

import gc
import os
import shutil
import sys
import threading
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "hostile"))
import hostile_pdfs  # noqa: E402
from orvant.loader.pdf.pdf_miner_loader import PDFMinerLoader  # noqa: E402
from orvant.loader.pdf.pdf_miner_word_loader import PDFMinerWordLoader  # noqa: E402
from orvant.loader.pdf.pdf_plumber_loader import PDFPlumberLoader  # noqa: E402
from orvant.loader.pdf.pymupdf_loader import PyMuPDFLoader  # noqa: E402
from orvant.loader.pdf.pymupdf_span_loader import PyMuPDFSpanLoader  # noqa: E402
from orvant.loader.pdf.tabula_loader import TabulaLoader  # noqa: E402
from orvant.loader.pdf.text_inject_pdf_plumber_loader import TextInjectPDFPlumberLoader  # noqa: E402


@pytest.fixture(scope="module")
def long_pdf(tmp_path_factory):
    return hostile_pdfs.many_pages(tmp_path_factory.mktemp("gc") / "pages.pdf", 1500)


@pytest.fixture
def long_file(long_pdf, tmp_path):
    """A copy of its own for each test: no loader finds the pages of an earlier one's load kept."""
    path = tmp_path / "pages.pdf"
    shutil.copyfile(long_pdf, path)
    return str(path)


@pytest.mark.parametrize("loader", [PDFMinerLoader, PDFMinerWordLoader, PDFPlumberLoader, TabulaLoader,
                                    TextInjectPDFPlumberLoader, PyMuPDFLoader, PyMuPDFSpanLoader],
                         ids=lambda c: c.__name__)
def test_collector_is_on_for_other_threads_during_a_load(long_file, loader):
    assert gc.isenabled()
    result, samples = [], []

    def load():
        # again until the watcher has had time to look: the fastest loaders read the file in
        # about as many milliseconds as it needs samples
        result.append(loader().load(long_file))
        while len(samples) < 20:
            result.append(loader().load(long_file))

    worker = threading.Thread(target=load)
    worker.start()
    while worker.is_alive():
        samples.append(gc.isenabled())
        time.sleep(0.001)
    worker.join()
    assert result and all(isinstance(records, list) for records in result)
    assert len(samples) >= 20  # the load lasted long enough to be watched
    assert samples.count(False) == 0, f"off in {samples.count(False)} of {len(samples)} samples"
    assert gc.isenabled()
