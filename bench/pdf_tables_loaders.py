"""Pages per second of the PDF table loaders on a 100-page table-heavy file, side by side with
PDFMinerLoader (the text loader they follow on the standard road), and the share of the table
finder in PDFPlumberLoader's time.

    ORVANT_BUILD_DIR=build /usr/bin/python3 bench/pdf_tables_loaders.py [ROUNDS]
"""

import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "tests", "fixtures")
OUT = os.path.join(FIXTURES, "out")
PATH = os.path.join(OUT, "tables_100_pages.pdf")
PAGES = 100
ROOT = os.path.join(HERE, "..")
sys.path[:0] = [os.path.join(os.environ.get("ORVANT_BUILD_DIR", os.path.join(ROOT, "build")), "python"), ROOT]


def best_of(rounds, fn):
    best = float("inf")
    for _ in range(rounds):
        t = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - t)
    return best, result


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    if not os.path.exists(PATH):
        subprocess.run([sys.executable, os.path.join(FIXTURES, "gen_pdf_tables.py"), OUT], check=True)
    from orvant import _core
    from orvant.loader.pdf.pdf_miner_loader import PDFMinerLoader
    from orvant.loader.pdf.pdf_plumber_loader import PDFPlumberLoader
    from orvant.loader.pdf.tabula_loader import TabulaLoader
    from orvant.loader.pdf.text_inject_pdf_plumber_loader import TextInjectPDFPlumberLoader

    miner_time, text = best_of(rounds, lambda: PDFMinerLoader().load(PATH))
    print("%-32s %8.1f pages/s  (%d records)" % ("PDFMinerLoader", PAGES / miner_time, len(text)))
    reading, finding, found = _core.platform.pdf_tables.time_ruled_tables(PATH)
    print("ruled-table finder: %.1f ms for %d tables on %d pages; reading the pages: %.1f ms; "
          "finder / PDFMinerLoader time: %.3f" % (finding * 1e3, found, PAGES, reading * 1e3, finding / miner_time))
    for name, loader in [("PDFPlumberLoader", PDFPlumberLoader()), ("TabulaLoader", TabulaLoader()),
                         ("TextInjectPDFPlumberLoader", TextInjectPDFPlumberLoader())]:
        alone, tables = best_of(rounds, lambda: loader.load(PATH))
        merged, out = best_of(rounds, lambda: loader.load(PATH, loaded_elements=text))
        print("%-32s %8.1f pages/s alone (%d tables), %8.1f pages/s merging; "
              "time against PDFMinerLoader: %.2f" % (name, PAGES / alone, len(tables), PAGES / merged,
                                                      alone / miner_time))


if __name__ == "__main__":
    main()
