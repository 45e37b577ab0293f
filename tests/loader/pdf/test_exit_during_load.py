"""An interpreter that ends while daemon threads are inside PDF loads exits cleanly (status 0, no
abort), whichever local PDF loader they run: each run is a child interpreter whose main thread
ends a moment after its daemon threads started loading a many-page file in a loop."""

import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "hostile"))
import hostile_pdfs  # noqa: E402

_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
_BUILD = os.environ.get("ORVANT_BUILD_DIR", os.path.join(_ROOT, "build"))

_PKG = "orvant.loader.pdf."
LOADERS = [_PKG + "pdf_miner_loader.PDFMinerLoader", _PKG + "pdf_miner_word_loader.PDFMinerWordLoader",
           _PKG + "pdf_plumber_loader.PDFPlumberLoader", _PKG + "tabula_loader.TabulaLoader",
           _PKG + "text_inject_pdf_plumber_loader.TextInjectPDFPlumberLoader",
           _PKG + "pymupdf_loader.PyMuPDFLoader", _PKG + "pymupdf_span_loader.PyMuPDFSpanLoader"]

# Three daemon threads load the file over and over, so the main thread, which ends `delay` seconds
# after the first load started, ends while loads are in flight (one load takes about 0.3 s).
_SCRIPT = r"""
import importlib, sys, threading, time
path, spec, delay = sys.argv[1], sys.argv[2], float(sys.argv[3])
module, name = spec.rsplit(".", 1)
loader = getattr(importlib.import_module(module), name)()
started = threading.Event()
finished = []
def load():
    while True:
        started.set()
        loader.load(path)
        finished.append(1)
for _ in range(3):
    threading.Thread(target=load, daemon=True).start()
started.wait()
time.sleep(delay)
print("loads finished before the exit:", len(finished), flush=True)
"""

DELAYS = [0.05, 0.2, 0.5]


@pytest.fixture(scope="module")
def many_pages(tmp_path_factory):
    return hostile_pdfs.many_pages(tmp_path_factory.mktemp("exit") / "pages.pdf", 400)


def _run(path, loader, delay):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([os.path.join(_BUILD, "python"), _ROOT])
    p = subprocess.run(["/usr/bin/python3", "-c", _SCRIPT, str(path), loader, str(delay)], env=env,
                       capture_output=True, text=True, timeout=120)
    return p.returncode, p.stdout, p.stderr


def test_exit_while_daemon_threads_load_ends_with_status_zero(many_pages):
    runs = [(loader, delay) for loader in LOADERS for delay in DELAYS]
    with ThreadPoolExecutor(4) as pool:
        ends = list(pool.map(lambda run: _run(many_pages, *run), runs))
    failed = [(loader.rsplit(".", 1)[1], delay, code, err[-500:])
              for (loader, delay), (code, _, err) in zip(runs, ends) if code != 0]
    assert failed == []
    for code, out, err in ends:
        assert out.startswith("loads finished before the exit:"), err[-500:]
