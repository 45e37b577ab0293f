"""Fidelity and speed of PDFMinerLoader against pdfminer.six (Debian's python3-pdfminer).

    ORVANT_BUILD_DIR=build /usr/bin/python3 bench/pdf_miner_compare.py [--no-speed] [PDF ...]

Without arguments it runs over the generated fixtures (tests/fixtures/out/pdf_*.pdf) and over
real manuals Debian ships under /usr/share/doc (gunzipped into a temporary folder).

Fidelity: the reference builds the same records from pdfminer's extract_pages with default
settings (text boxes sorted by top then left edge, normalised text, coordinates from the page's
top edge; pdfminer's placeholder "(cid:N)" for a glyph without text is read as U+FFFD, which
stands for such a glyph in our records). A reference box counts as found when ours has a box
with the same page and identical text, in the same order (longest common subsequence of the two
record lists), with all four coordinates within 1 point.

Speed and memory: each loader runs in a fresh child process over the 100+ page manual; the
script reports wall time, the ratio, and peak resident memory of both children, plus ours on
the first tenth of the pages to show that memory does not grow with the page count.
"""

import glob
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("ORVANT_BUILD_DIR", os.path.join(ROOT, "build"))
sys.path[:0] = [os.path.join(BUILD, "python"), ROOT]

MANUALS = [
    "/usr/share/doc/nettle-dev/nettle.pdf.gz",
    "/usr/share/doc/bzip2/manual.pdf.gz",
    "/usr/share/doc/libtasn1-doc/libtasn1.pdf",
    "/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf",
    "/usr/share/doc/gnucobol3/gnucobol.pdf.gz",
    "/usr/share/doc/fontconfig/fontconfig-user.pdf.gz",
    "/usr/share/doc/zlib1g-dev/crc-doc.1.0.pdf.gz",
    "/usr/share/doc/valgrind/valgrind_manual.pdf.gz",
]
SPEED_MANUAL = "/usr/share/doc/nettle-dev/nettle.pdf.gz"


def reference_records(path, max_pages=None):
    """The text-box records built from pdfminer's own layout analysis."""
    from pdfminer.high_level import extract_pages
    from pdfminer.layout import LTChar, LTTextContainer

    out = []
    for i, page in enumerate(extract_pages(path, maxpages=max_pages or 0)):
        x0, y0, x1, y1 = page.bbox
        width, height = round(x1 - x0), round(y1 - y0)
        items = sorted(((el.y1, el.x0, el) for el in page), key=lambda t: (-t[0], t[1]))
        for _, _, el in items:
            if not isinstance(el, LTTextContainer):
                continue
            text = el.get_text().replace("\n", " ").replace("  ", " ").strip()
            text = re.sub(r"\(cid:\d+\)", "\ufffd", text)
            if not text:
                continue
            counts = {}
            for line in el:
                if isinstance(line, LTTextContainer):
                    for ch in line:
                        if isinstance(ch, LTChar):
                            key = (round(ch.size), ch.fontname)
                            counts[key] = counts.get(key, 0) + 1
            styles = [k for k, _ in sorted(counts.items(), key=lambda kv: -kv[1])]
            out.append({
                "text": text,
                "metadata": {
                    "font_size": styles[0][0] if styles else None,
                    "font_family": styles[0][1] if styles else None,
                    "coordinates": [round(el.x0), round(el.x1), round(abs(height - el.y0)), round(abs(height - el.y1))],
                    "layout_width": width,
                    "layout_height": height,
                    "page_number": i + 1,
                    "sorted_element_format": styles,
                },
            })
    return out


def our_records(path):
    from orvant.loader.pdf.pdf_miner_loader import PDFMinerLoader

    return PDFMinerLoader().load(path)


def _key(r):
    return (r["metadata"]["page_number"], r["text"])


def lcs_pairs(a, b):
    """Index pairs of a longest common subsequence of a and b by (page, text), page by page."""
    pairs = []
    pages = sorted({_key(r)[0] for r in a} | {_key(r)[0] for r in b})
    ia = {p: [i for i, r in enumerate(a) if r["metadata"]["page_number"] == p] for p in pages}
    ib = {p: [i for i, r in enumerate(b) if r["metadata"]["page_number"] == p] for p in pages}
    for p in pages:
        xa, xb = ia[p], ib[p]
        n, m = len(xa), len(xb)
        dp = [[0] * (m + 1) for _ in range(n + 1)]
        for i in range(n - 1, -1, -1):
            for j in range(m - 1, -1, -1):
                if a[xa[i]]["text"] == b[xb[j]]["text"]:
                    dp[i][j] = dp[i + 1][j + 1] + 1
                else:
                    dp[i][j] = max(dp[i + 1][j], dp[i][j + 1])
        i = j = 0
        while i < n and j < m:
            if a[xa[i]]["text"] == b[xb[j]]["text"]:
                pairs.append((xa[i], xb[j]))
                i += 1
                j += 1
            elif dp[i + 1][j] >= dp[i][j + 1]:
                i += 1
            else:
                j += 1
    return pairs


def compare(path, show=3):
    ref = reference_records(path)
    ours = our_records(path)
    pairs = lcs_pairs(ref, ours)
    close = [
        (i, j) for i, j in pairs
        if all(abs(x - y) <= 1 for x, y in zip(ref[i]["metadata"]["coordinates"], ours[j]["metadata"]["coordinates"]))
    ]
    same_font = sum(
        1 for i, j in close
        if (ref[i]["metadata"]["font_size"], ref[i]["metadata"]["font_family"])
        == (ours[j]["metadata"]["font_size"], ours[j]["metadata"]["font_family"])
    )
    found = len(close) / len(ref) if ref else 1.0
    print("%-32s ref %5d ours %5d  text+order %6.2f%%  +coords<=1pt %6.2f%%  font same %6.2f%%" % (
        os.path.basename(path), len(ref), len(ours),
        100.0 * len(pairs) / len(ref) if ref else 100.0, 100.0 * found,
        100.0 * same_font / len(close) if close else 100.0))
    matched = {i for i, _ in pairs}
    missing = [r for k, r in enumerate(ref) if k not in matched]
    for r in missing[:show]:
        print("    missing p%d %r %s" % (r["metadata"]["page_number"], r["text"][:70], r["metadata"]["coordinates"]))
    far = [(i, j) for i, j in pairs if (i, j) not in set(close)]
    for i, j in far[:show]:
        print("    moved   p%d %r ref %s ours %s" % (ref[i]["metadata"]["page_number"], ref[i]["text"][:40],
                                                   ref[i]["metadata"]["coordinates"], ours[j]["metadata"]["coordinates"]))
    return found


CHILD = r"""
import sys, time
sys.path[:0] = [%(build)r, %(root)r]
kind, path, pages = sys.argv[1], sys.argv[2], int(sys.argv[3])
if kind == "ours":
    from orvant.loader.pdf.pdf_miner_loader import PDFMinerLoader
    run = lambda: len(PDFMinerLoader().load(path))
else:
    sys.path.insert(0, %(bench)r)
    from pdf_miner_compare import reference_records
    run = lambda: len(reference_records(path, pages or None))
t, c = time.perf_counter(), time.process_time()
n = run()
t, c = time.perf_counter() - t, time.process_time() - c
# VmHWM: this process's own peak (ru_maxrss would carry the parent's peak across exec).
hwm = [l for l in open("/proc/self/status") if l.startswith("VmHWM:")][0].split()[1]
print(t, c, n, hwm)
"""


def child(kind, path, pages=0):
    code = CHILD % {"build": os.path.join(BUILD, "python"), "root": ROOT, "bench": os.path.dirname(os.path.abspath(__file__))}
    out = subprocess.run([sys.executable, "-c", code, kind, path, str(pages)], capture_output=True, text=True, check=True)
    t, c, n, rss = out.stdout.split()
    return float(t), float(c), int(n), int(rss)


def first_pages(path, n, tmp):
    out = os.path.join(tmp, "first_%d.pdf" % n)
    subprocess.run(["mutool", "merge", "-o", out, path, "1-%d" % n], check=True, capture_output=True)
    return out


def materialise(path, tmp):
    if path.endswith(".gz"):
        out = os.path.join(tmp, os.path.basename(path)[:-3])
        with gzip.open(path, "rb") as f, open(out, "wb") as g:
            shutil.copyfileobj(f, g)
        return out
    return path


def main(argv):
    speed = "--no-speed" not in argv
    paths = [a for a in argv if not a.startswith("--")]
    tmp = tempfile.mkdtemp(prefix="orvant_pdf_bench_")
    try:
        if not paths:
            fixtures = os.path.join(ROOT, "tests", "fixtures", "out")
            subprocess.run([sys.executable, os.path.join(ROOT, "tests", "fixtures", "gen_pdf.py"), fixtures], check=True)
            # Left out: files with no text to compare, and lines thousands of glyphs long (pdfminer's
            # own analysis recurses once per box and gives up on them).
            paths = sorted(p for p in glob.glob(os.path.join(fixtures, "pdf_*.pdf"))
                           if not any(s in p for s in ("encrypted", "damaged", "truncated", "long_show")))
            paths += [materialise(m, tmp) for m in MANUALS if os.path.exists(m)]
        print("Fidelity (share of pdfminer's text boxes found with identical text, order and coordinates)")
        for p in paths:
            compare(p)
        if speed and os.path.exists(SPEED_MANUAL):
            manual = materialise(SPEED_MANUAL, tmp)
            from orvant import _core
            pages = _core.platform.pdf.page_count(manual)
            t_ours, c_ours, n_ours, rss_ours = child("ours", manual)
            t_ref, c_ref, n_ref, rss_ref = child("ref", manual)
            small = first_pages(manual, max(1, pages // 10), tmp)
            _, _, _, rss_small = child("ours", small)
            print()
            print("Speed on %s (%d pages): ours %.3f s wall / %.3f s CPU (%d boxes), pdfminer %.3f s wall / "
                  "%.3f s CPU (%d boxes): %.1fx faster (wall), %.1fx (CPU)" % (
                      os.path.basename(manual), pages, t_ours, c_ours, n_ours, t_ref, c_ref, n_ref,
                      t_ref / t_ours, c_ref / c_ours))
            print("Peak memory: ours %.1f MB (%.1f MB on the first %d pages), pdfminer %.1f MB: ratio %.2f" % (
                rss_ours / 1024, rss_small / 1024, max(1, pages // 10), rss_ref / 1024, rss_ours / rss_ref))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv[1:])
