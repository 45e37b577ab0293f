"""Layout cost on pages built to be expensive, against pdfminer.six (Debian's python3-pdfminer).

    ORVANT_BUILD_DIR=build /usr/bin/python3 bench/pdf_layout_hostile.py [--peer-seconds S]

Pages (made by tests/hostile/hostile_pdfs.py): one page holding a grid of single characters, each
its own text box (50 x 50 and 100 x 100), and a table-of-contents page turned by /Rotate 90. Each
side reads the page in a fresh child process under an address-space limit: ours with
PDFMinerLoader, the peer with extract_pages and its default settings (which group the boxes
hierarchically, as ours does). The script prints wall time and peak resident memory of both and
the ratio of times. A peer that runs past its time bound (default 300 s) or out of its address
space is stopped; the ratio is then a lower bound, marked ">".
"""

import os
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "hostile"))

import hostile_pdfs  # noqa: E402
from hostile_harness import run_code  # noqa: E402

OURS = ("from orvant.loader.pdf.pdf_miner_loader import PDFMinerLoader\n"
        "result = PDFMinerLoader().load(path)\n")
PEER = ("from pdfminer.high_level import extract_pages\n"
        "result = [el for page in extract_pages(path) for el in page]\n")

CASES = [
    ("grid 50 x 50 (2,500 boxes)", lambda p: hostile_pdfs.char_grid(p, 50)),
    ("grid 100 x 100 (10,000 boxes)", lambda p: hostile_pdfs.char_grid(p, 100)),
    ("contents page, /Rotate 90", hostile_pdfs.rotated_contents),
]


def measure(code, path, memory_mb, seconds):
    try:
        o = run_code(code, path, memory_mb=memory_mb, seconds=seconds)
    except AssertionError as e:  # past the time bound, or killed
        return None, None, str(e).splitlines()[0]
    if o.status != "result":
        return o.seconds, o.peak_mb, f"{o.error_type} after {o.seconds:.1f} s"
    return o.seconds, o.peak_mb, ""


def main():
    peer_seconds = 300
    if "--peer-seconds" in sys.argv:
        peer_seconds = float(sys.argv[sys.argv.index("--peer-seconds") + 1])
    with tempfile.TemporaryDirectory() as tmp:
        print(f"{'page':32} {'ours s':>8} {'ours MB':>8} {'pdfminer s':>11} {'pdfminer MB':>12} {'ratio':>9}")
        for name, make in CASES:
            path = make(os.path.join(tmp, "page.pdf"))
            ours_s, ours_mb, err = measure(OURS, path, 2048, 120)
            if ours_s is None or err:
                print(f"{name:32} ours failed: {err}")
                continue
            peer_s, peer_mb, note = measure(PEER, path, 4096, peer_seconds)
            if peer_s is None or note:
                bound = peer_s if peer_s is not None else peer_seconds
                ratio = f">{bound / ours_s:.0f}x"
                peer_txt, peer_mb_txt = f">{bound:.0f}", "-" if peer_mb is None else f"{peer_mb:.0f}"
            else:
                ratio = f"{peer_s / ours_s:.0f}x"
                peer_txt, peer_mb_txt = f"{peer_s:.2f}", f"{peer_mb:.0f}"
            print(f"{name:32} {ours_s:8.2f} {ours_mb:8.0f} {peer_txt:>11} {peer_mb_txt:>12} {ratio:>9}"
                  + (f"   (pdfminer: {note})" if note else ""), flush=True)


if __name__ == "__main__":
    main()
