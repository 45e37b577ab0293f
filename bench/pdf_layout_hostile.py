"""Layout cost on pages built to be expensive, against pdfminer.six (Debian's python3-pdfminer).

    ORVANT_BUILD_DIR=build /usr/bin/python3 bench/pdf_layout_hostile.py [--peer-seconds S]

Pages (made by tests/hostile/hostile_pdfs.py): one page holding a grid of single characters, each
its own text box (50 x 50 and 100 x 100), a table-of-contents page turned by /Rotate 90, one word
of 5,242,880 letters (read by both pdfminer-style loaders) and 5,000 pages of short words (by the
word loader). Each side reads the file in a fresh child process under an address-space limit:
ours with the loader named, the peer with extract_pages and its default settings (which group
the boxes hierarchically, as ours does). The script prints wall time and peak resident memory of
both (ours as it stood once the records were made), the ratio of times, and the size of our
records (their Python objects, each counted once). A peer that runs past its time bound (default
300 s) or out of its address space is stopped; the ratio is then a lower bound, marked ">".
"""

import os
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "hostile"))

import hostile_pdfs  # noqa: E402
from hostile_harness import run_code  # noqa: E402


def ours(module, name):
    """Reads `path` with loader `name`, noting on stderr the peak resident memory once the records
    are made, then how much the records take: their Python objects (dicts, texts, numbers, lists),
    each counted once."""
    return (f"import sys\nfrom {module} import {name}\n"
            f"result = {name}().load(path)\n"
            "with open('/proc/self/status') as f:\n"
            "    peak = next(int(l.split()[1]) for l in f if l.startswith('VmHWM:'))\n"
            "sys.stderr.write('@@peak_kb %d\\n' % peak)\n"
            "seen, stack, size = set(), [result], 0\n"
            "while stack:\n"
            "    o = stack.pop()\n"
            "    if id(o) in seen:\n"
            "        continue\n"
            "    seen.add(id(o))\n"
            "    size += sys.getsizeof(o)\n"
            "    if isinstance(o, dict):\n"
            "        stack.extend(o.keys())\n"
            "        stack.extend(o.values())\n"
            "    elif isinstance(o, (list, tuple)):\n"
            "        stack.extend(o)\n"
            "sys.stderr.write('@@records_kb %d\\n' % (size // 1024))\n")


MINER = ours("orvant.loader.pdf.pdf_miner_loader", "PDFMinerLoader")
WORDS = ours("orvant.loader.pdf.pdf_miner_word_loader", "PDFMinerWordLoader")
PEER = ("from pdfminer.high_level import extract_pages\n"
        "result = [el for page in extract_pages(path) for el in page]\n")

CASES = [
    ("grid 50 x 50 (2,500 boxes)", lambda p: hostile_pdfs.char_grid(p, 50), MINER),
    ("grid 100 x 100 (10,000 boxes)", lambda p: hostile_pdfs.char_grid(p, 100), MINER),
    ("contents page, /Rotate 90", hostile_pdfs.rotated_contents, MINER),
    ("one 5 MB word, text boxes", lambda p: hostile_pdfs.long_word(p, 5 << 20), MINER),
    ("one 5 MB word, words", lambda p: hostile_pdfs.long_word(p, 5 << 20), WORDS),
    ("5,000 pages, words", lambda p: hostile_pdfs.many_pages(p, 5000), WORDS),
]


def measure(code, path, memory_mb, seconds):
    """(seconds, peak MB, records MB or None, failure text)."""
    try:
        o = run_code(code, path, memory_mb=memory_mb, seconds=seconds)
    except AssertionError as e:  # past the time bound, or killed
        return None, None, None, str(e).splitlines()[0]
    noted = {}
    for line in o.stderr.splitlines():
        if line.startswith(("@@records_kb", "@@peak_kb")):
            noted[line.split()[0]] = int(line.split()[1]) / 1024
    if o.status != "result":
        return o.seconds, o.peak_mb, None, f"{o.error_type} after {o.seconds:.1f} s"
    return o.seconds, noted.get("@@peak_kb", o.peak_mb), noted.get("@@records_kb"), ""


def main():
    peer_seconds = 300
    if "--peer-seconds" in sys.argv:
        peer_seconds = float(sys.argv[sys.argv.index("--peer-seconds") + 1])
    with tempfile.TemporaryDirectory() as tmp:
        print(f"{'page':32} {'ours s':>8} {'ours MB':>8} {'records MB':>11} {'pdfminer s':>11} {'pdfminer MB':>12}"
              f" {'ratio':>9}")
        for name, make, code in CASES:
            path = make(os.path.join(tmp, "page.pdf"))
            ours_s, ours_mb, records_mb, err = measure(code, path, 2048, 120)
            if ours_s is None or err:
                print(f"{name:32} ours failed: {err}")
                continue
            records_txt = "-" if records_mb is None else f"{records_mb:.0f}"
            peer_s, peer_mb, _, note = measure(PEER, path, 4096, peer_seconds)
            if peer_s is None or note:
                bound = peer_s if peer_s is not None else peer_seconds
                ratio = f">{bound / ours_s:.0f}x"
                peer_txt, peer_mb_txt = f">{bound:.0f}", "-" if peer_mb is None else f"{peer_mb:.0f}"
            else:
                ratio = f"{peer_s / ours_s:.0f}x"
                peer_txt, peer_mb_txt = f"{peer_s:.2f}", f"{peer_mb:.0f}"
            print(f"{name:32} {ours_s:8.2f} {ours_mb:8.0f} {records_txt:>11} {peer_txt:>11} {peer_mb_txt:>12} {ratio:>9}"
                  + (f"   (pdfminer: {note})" if note else ""), flush=True)


if __name__ == "__main__":
    main()
