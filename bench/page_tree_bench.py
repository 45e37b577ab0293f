"""How the page tree's shape costs the PDF loaders: files of one page tree node whose /Kids names
every page (5,000, 10,000 and 20,000 pages of one line each), through the PyMuPDF-style loaders
beside the PDFMiner-style loader and PyMuPDF itself (`page.get_text("dict")` of every page); and
the open of a 100,000-page file (the page tree's walk) alone.

    ORVANT_BUILD_DIR=build /usr/bin/python3 bench/page_tree_bench.py [--repeat N] [--walk-only]

CPU time is the process's own (every thread's, time.process_time), the least of N runs (3 by
default). Per size: seconds of each side, the ratio of each loader to PyMuPDF, and, against the
smallest size, how much each side's time grew while the pages grew 2 and 4 times (a loader whose
time grows as the pages do stays near those figures; one that looks each page up from the root of
a flat tree grows as their square). The walk: seconds to open the 100,000-page file and learn its
pages (the least of 5 runs). Run with another build (ORVANT_BUILD_DIR) for a before/after.
"""

import argparse
import os
import sys
import tempfile
import time

import fitz  # the peer, never used by the library

_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(_ROOT, "tests", "fixtures"))
import gen_pdf_page_tree as gen  # noqa: E402

from orvant import _core  # noqa: E402
from orvant.loader.pdf import PDFMinerLoader, PyMuPDFLoader, PyMuPDFSpanLoader  # noqa: E402

SIZES = (5000, 10000, 20000)
WALK_PAGES = 100000


def pymupdf(path):
    n = 0
    with fitz.open(path) as doc:
        for page in doc:
            n += len(page.get_text("dict")["blocks"])
    return n


SIDES = [
    ("PyMuPDFLoader", lambda p: len(PyMuPDFLoader().load(p))),
    ("PyMuPDFSpanLoader", lambda p: len(PyMuPDFSpanLoader().load(p))),
    ("PDFMinerLoader", lambda p: len(PDFMinerLoader().load(p))),
    ("PyMuPDF", pymupdf),
]


def least_cpu(fn, path, repeat):
    best = None
    for _ in range(repeat):
        t = time.process_time()
        fn(path)
        t = time.process_time() - t
        best = t if best is None else min(best, t)
    return best


def least_wall(fn, repeat):
    best = None
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        t = time.perf_counter() - t
        best = t if best is None else min(best, t)
    return best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--walk-only", action="store_true")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        if not args.walk_only:
            times = {}
            for size in SIZES:
                path = os.path.join(tmp, "flat_%d.pdf" % size)
                with open(path, "wb") as f:
                    f.write(gen.flat_tree(size))
                times[size] = {name: least_cpu(fn, path, args.repeat) for name, fn in SIDES}
                os.unlink(path)
            print("flat page tree: CPU seconds (ratio to PyMuPDF)")
            print("%-8s" % "pages" + "".join("%26s" % name for name, _ in SIDES))
            for size in SIZES:
                row = times[size]
                print("%-8d" % size + "".join("%16.3f (%5.2fx)" % (row[n], row[n] / row["PyMuPDF"]) for n, _ in SIDES))
            print("growth against %d pages (pages grew %s)" % (SIZES[0], ", ".join("%gx" % (s / SIZES[0]) for s in SIZES[1:])))
            for name, _ in SIDES:
                print("  %-18s %s" % (name, ", ".join("%.2fx" % (times[s][name] / times[SIZES[0]][name]) for s in SIZES[1:])))
        path = os.path.join(tmp, "flat_%d.pdf" % WALK_PAGES)
        with open(path, "wb") as f:
            f.write(gen.flat_tree(WALK_PAGES))
        count = _core.platform.pdf.page_count(path)
        assert count == WALK_PAGES, count
        walk = least_wall(lambda: _core.platform.pdf.page_count(path), 5)
        print("open and walk of a %d-page file: %.3f s" % (WALK_PAGES, walk))


if __name__ == "__main__":
    main()
