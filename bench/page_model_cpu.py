"""CPU time per page of PDFMinerLoader against PyMuPDF's structured text (`page.get_text("dict")`,
Debian's python3-fitz on the same MuPDF) over the same pages, side by side in one run.

    PYTHONPATH=.:build/python /usr/bin/python3 bench/page_model_cpu.py [--repeat N] [PDF ...]

Without arguments it reads the real manuals Debian ships under /usr/share/doc (gunzipped into a
temporary folder). CPU time is the process's own (every thread's, time.process_time), so the
loader's page threads count in full. Each side runs N times per file (3 by default), taking turns;
the least time of each is kept. Prints per file and in all: pages, CPU ms per page of each side and the ratio
ours / PyMuPDF (below 1: ours does less work per page).
"""

import logging
import os
import shutil
import sys
import tempfile
import time

import fitz  # the peer, never used by the library

from orvant.loader.pdf.pdf_miner_loader import PDFMinerLoader
from pdf_manuals import MANUALS, materialise

def peer(path):
    """PyMuPDF's structured text of every page."""
    n = 0
    with fitz.open(path) as doc:
        for page in doc:
            n += len(page.get_text("dict")["blocks"])
    return n


def ours(path):
    return len(PDFMinerLoader().load(path))


def cpu(fn, path):
    t = time.process_time()
    fn(path)
    return time.process_time() - t


def least_cpu(path, repeat):
    """Least CPU time of each side over `repeat` rounds, the two sides taking turns (so that a
    change of load on the machine falls on both)."""
    c_ours = c_peer = float("inf")
    for _ in range(repeat):
        c_ours = min(c_ours, cpu(ours, path))
        c_peer = min(c_peer, cpu(peer, path))
    return c_ours, c_peer


def main(argv):
    repeat = 3
    if "--repeat" in argv:
        at = argv.index("--repeat")
        repeat = int(argv[at + 1])
        del argv[at:at + 2]
    logging.disable(logging.WARNING)
    tmp = tempfile.mkdtemp(prefix="orvant_page_cpu_")
    try:
        paths = argv or [materialise(m, tmp) for m in MANUALS if os.path.exists(m)]
        total_pages, total_ours, total_peer = 0, 0.0, 0.0
        print("%-30s %6s %14s %14s %7s" % ("file", "pages", "ours ms/page", "fitz ms/page", "ratio"))
        for path in paths:
            with fitz.open(path) as doc:
                pages = doc.page_count
            ours(path)  # warm the file cache and the interpreter's imports
            peer(path)
            c_ours, c_peer = least_cpu(path, repeat)
            total_pages += pages
            total_ours += c_ours
            total_peer += c_peer
            print("%-30s %6d %14.3f %14.3f %7.2f" % (os.path.basename(path)[:30], pages, 1000 * c_ours / pages,
                                                    1000 * c_peer / pages, c_ours / c_peer))
        if total_pages:
            print("%-30s %6d %14.3f %14.3f %7.2f" % ("all", total_pages, 1000 * total_ours / total_pages,
                                                    1000 * total_peer / total_pages, total_ours / total_peer))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv[1:])
