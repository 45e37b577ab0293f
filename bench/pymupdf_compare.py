"""PyMuPDF-style loaders: ours against the same records built by a short reference script over
Debian's python3-fitz (PyMuPDF on the same MuPDF), for fidelity and speed, in one run.

    PYTHONPATH=.:build/python /usr/bin/python3 bench/pymupdf_compare.py [PDF ...]

Without arguments it uses the generated fixtures and the largest PDF manual found under
/usr/share/doc (unpacked into /tmp). Prints, per file, the number of records that differ and the
time of each side.
"""

import base64
import glob
import gzip
import os
import shutil
import sys
import time

import fitz  # the reference, never used by the library

from orvant.loader.pdf.pymupdf_loader import PyMuPDFLoader
from orvant.loader.pdf.pymupdf_span_loader import PyMuPDFSpanLoader

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def _round(x):
    return round(x)  # Python's round: halves to even


def _style(span):
    return (_round(span["size"]), span["font"], "#%06x" % span["color"])


def _find_link(rect, links):
    r0 = fitz.Rect(rect)
    for link in links:
        r = link["from"]
        w, h = r[2] - r[0], r[3] - r[1]
        shrunk = fitz.Rect(r[0] + w * 0.1, r[1] + h * 0.1, r[2] - w * 0.1, r[3] - h * 0.1)
        if shrunk.intersects(r0):
            return link
    return None


def _coords(b):
    return [_round(b[0]), _round(b[2]), _round(b[3]), _round(b[1])]


def reference(path, per_span):
    """The records of the block (or span) loader, built over python3-fitz."""
    out = []
    doc = fitz.Document(path, filetype="pdf")
    for idx, page in enumerate(doc):
        w, h = _round(page.rect.width), _round(page.rect.height)
        blocks = page.get_text("dict")["blocks"]
        pool = [l for l in page.get_links() if l.get("uri")]
        for b in blocks:
            if "lines" in b:
                if per_span:
                    for line in b["lines"]:
                        for s in line["spans"]:
                            text, links = s["text"], []
                            link = _find_link(s["bbox"], pool)
                            if link:
                                text = "[" + text + "](" + link["uri"] + ")"
                                links = [link["uri"]]
                                pool.remove(link)
                            size, font, color = _style(s)
                            out.append((text, size, font, color, _coords(s["bbox"]), links, w, h, idx + 1))
                    continue
                text, freq, used = "", {}, []
                for line in b["lines"]:
                    lt = ""
                    for s in line["spans"]:
                        st = s["text"]
                        link = _find_link(s["bbox"], pool)
                        if link:
                            st = "[" + st + "](" + link["uri"] + ")"
                            used.append(link["uri"])
                            pool.remove(link)
                        lt += st
                        k = _style(s)
                        freq[k] = freq.get(k, 0) + len(s["text"])
                    if text and not text[-1].isspace() and not (lt and lt[0].isspace()):
                        text += " "
                    text += lt
                text = text.strip()
                if not text:
                    continue
                ranking = [list(k) for k, _ in sorted(freq.items(), key=lambda kv: -kv[1])]
                out.append((text, ranking[0][0], ranking[0][1], ranking[0][2], _coords(b["bbox"]), used, w, h,
                            idx + 1, ranking))
            else:
                out.append((base64.b64encode(b["image"]).decode(), _coords(b["bbox"]), w, h, idx + 1))
    return out


def ours(path, per_span):
    loader = PyMuPDFSpanLoader() if per_span else PyMuPDFLoader()
    out = []
    for r in loader.load(path):
        m = r["metadata"]
        if r["structure"] == "image":
            out.append((r["text"], m["coordinates"], m["layout_width"], m["layout_height"], m["page_number"]))
        elif per_span:
            out.append((r["text"], m["font_size"], m["font_family"], m["font_color"], m["coordinates"], m["links"],
                        m["layout_width"], m["layout_height"], m["page_number"]))
        else:
            out.append((r["text"], m["font_size"], m["font_family"], m["font_color"], m["coordinates"], m["links"],
                        m["layout_width"], m["layout_height"], m["page_number"], m["sorted_element_format"]))
    return out


def _timed(fn, *args):
    best = None
    for _ in range(3):
        t = time.perf_counter()
        result = fn(*args)
        dt = time.perf_counter() - t
        best = dt if best is None else min(best, dt)
    return result, best


def _manual():
    found = sorted(glob.glob("/usr/share/doc/**/*.pdf*", recursive=True), key=os.path.getsize, reverse=True)
    for f in found:
        dest = os.path.join("/tmp", os.path.basename(f).removesuffix(".gz"))
        if not os.path.exists(dest):
            if f.endswith(".gz"):
                with gzip.open(f) as src, open(dest, "wb") as dst:
                    shutil.copyfileobj(src, dst)
            else:
                shutil.copy(f, dest)
        try:
            if fitz.Document(dest).page_count >= 100:
                return dest
        except Exception:
            continue
    return None


def main(paths):
    if not paths:
        paths = sorted(glob.glob(os.path.join(ROOT, "tests/fixtures/out/*.pdf")))
        paths = [p for p in paths if not any(k in p for k in ("damaged", "truncated", "encrypted"))]
        manual = _manual()
        if manual:
            paths.append(manual)
    for per_span in (False, True):
        name = "PyMuPDFSpanLoader" if per_span else "PyMuPDFLoader"
        for path in paths:
            ref, t_ref = _timed(reference, path, per_span)
            got, t_ours = _timed(ours, path, per_span)
            diffs = [(a, b) for a, b in zip(ref, got) if a != b]
            diffs += [(a, None) for a in ref[len(got):]] + [(None, b) for b in got[len(ref):]]
            print(f"{name:18} {os.path.basename(path):34} records {len(ref):6} / {len(got):6}  differ {len(diffs):5}"
                  f"  reference {t_ref * 1000:8.1f} ms  ours {t_ours * 1000:8.1f} ms  speed-up {t_ref / t_ours:5.1f}x")
            for a, b in diffs[:3]:
                print("    reference:", str(a)[:160])
                print("    ours:     ", str(b)[:160])


if __name__ == "__main__":
    main(sys.argv[1:])
