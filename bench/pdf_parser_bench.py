"""PDFParser over 100,000 span-level records of a 500-page synthetic document, side by side with a
plain Python transcription of the same passes working on dicts.

    /usr/bin/python3 bench/pdf_parser_bench.py [--pages N] [--repeat R]

Prints the best time of each and their ratio; the two results are checked to be equal first.
"""

import argparse
import copy
import math
import os
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("ORVANT_BUILD_DIR", os.path.join(ROOT, "build"))
sys.path[:0] = [os.path.join(BUILD, "python"), ROOT]

from orvant.parser.document import PDFParser  # noqa: E402

BASE = {"source": "synthetic.pdf", "source_type": "pdf", "loaded_datetime": "2026-12-12 10:00:00"}
WORDS = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor".split()


def span(text, page, top, size, family):
    bottom = top + size + 2
    return {
        "text": text,
        "structure": "uncategorized",
        "metadata": {
            **BASE,
            "font_size": size,
            "font_family": family,
            "coordinates": [72, 72 + 5 * len(text), bottom, top],
            "layout_width": 595,
            "layout_height": 842,
            "page_number": page,
        },
    }


def document(pages, spans_per_page=200):
    """A running header and footer, a heading per page at one of three sizes, a title on page 1,
    body spans, and a footnote low on every fifth page."""
    records = []
    for p in range(1, pages + 1):
        page = [span("Annual report 2026", p, 30, 9, "Helvetica"), span(str(p), p, 800, 9, "Helvetica")]
        if p == 1:
            page.append(span("A synthetic document", p, 60, 24, "Times-Bold"))
        page.append(span(f"Section {p}", p, 90, (18, 14, 12)[p % 3], "Times-Bold"))
        footnote = p % 5 == 0
        body = spans_per_page - len(page) - (1 if footnote else 0)
        for i in range(body):
            line, col = divmod(i, 4)
            words = " ".join(WORDS[(i + k + p) % len(WORDS)] for k in range(3))
            page.append(span(words, p, 110 + 12 * (line % 42), 10, "Times-Roman"))
        if footnote:
            page.append(span("1 A note at the foot of the page.", p, 780, 7, "Times-Roman"))
        records.extend(page)
    return records


# ----------------------------------------------------------------- plain Python transcription

HEADER_THRESHOLD_POSITION, FOOTER_THRESHOLD_POSITION, FOOTNOTE_POSITION_RATIO = 100, 75, 0.75
HEADING = ("heading", "heading 1", "heading 2", "heading 3", "heading 4", "heading 5", "heading 6")
ROLE_TO_STRUCTURE = {"title": "title", "sectionHeading": "heading 1", "footnote": "footnote",
                     "pageHeader": "header", "pageFooter": "footer", "pageNumber": "footer"}


def py_parse(records, header_footer_tolerance=0):
    elements = [{"text": r["text"], "structure": r["structure"],
                 "metadata": {k: copy.copy(v) for k, v in r["metadata"].items()}} for r in records]
    for e in elements:
        m = e["metadata"]
        if e["structure"] == "uncategorized" and m.get("font_family") is None and m.get("font_size") is None:
            e["structure"] = "paragraph"
    freq, run, current = {}, [], 0
    for e in elements:
        c = e["metadata"].get("coordinates", [])
        pos, page = (c[2], c[3]), e["metadata"].get("page_number", -1)
        if page != current:
            for q in run:
                freq[q] = freq.get(q, 0) + 1
            run, current = [], page
        if pos not in run:
            run.append(pos)
    for q in run:
        freq[q] = freq.get(q, 0) + 1
    styles = {}
    for e in elements:
        if e["structure"] == "uncategorized":
            m = e["metadata"]
            key = (m.get("font_family", ""), m.get("font_size", 0))
            styles[key] = styles.get(key, 0) + len(e["text"])
    if styles:
        heights = [e["metadata"]["layout_height"] for e in elements if e["metadata"].get("layout_height") is not None]
        page_height = heights[0] if heights else None
        total = elements[-1]["metadata"].get("page_number", 1)
        minimum = max(2, math.ceil(total / 2))
        tolerant = dict(freq)
        if header_footer_tolerance > 0:
            for p in freq:
                for q in freq:
                    if p != q and abs(p[0] - q[0]) <= header_footer_tolerance and abs(p[1] - q[1]) <= header_footer_tolerance:
                        tolerant[p] += freq[q]
        for e in elements:
            if e["structure"] != "uncategorized":
                continue
            c = e["metadata"]["coordinates"]
            n = tolerant[(c[2], c[3])]
            if n >= minimum and c[2] < HEADER_THRESHOLD_POSITION:
                e["structure"] = "header"
            elif n >= minimum and page_height is not None and c[3] > page_height - FOOTER_THRESHOLD_POSITION:
                e["structure"] = "footer"
        body = sorted(styles.items(), key=lambda kv: kv[1], reverse=True)[0][0]
        by_page, run, current = {}, [], 1
        for e in elements:
            m = e["metadata"]
            page = m.get("page_number", -1)
            if page != current:
                by_page[current], run, current = run, [], page
            if e["structure"] != "uncategorized":
                continue
            height = m.get("layout_height")
            height = page_height if height is None else height
            if ("Bold" not in m.get("font_family", "") and m.get("font_size", 0) < body[1] and height is not None
                    and m["coordinates"][3] > height * FOOTNOTE_POSITION_RATIO):
                e["structure"] = "footnote"
            else:
                run.append(e)
        by_page[current] = run
        for e in elements:
            if e["structure"] == "footnote":
                top = e["metadata"]["coordinates"][3]
                if any(o["metadata"]["coordinates"][2] > top for o in by_page.get(e["metadata"].get("page_number", -1), [])):
                    e["structure"] = "uncategorized"
        categories, index = {}, 0
        for e in elements:
            if e["structure"] != "uncategorized":
                continue
            m = e["metadata"]
            key = (m.get("font_family", ""), m.get("font_size", 0))
            if key in categories:
                continue
            candidate = key != body and (key[1] > body[1] or ("Bold" in key[0] and key[1] >= body[1] - 2))
            if candidate and index < len(HEADING):
                categories[key] = "title" if index == 0 else HEADING[index]
                index += 1
            else:
                categories[key] = "paragraph"
        for e in elements:
            if e["structure"] == "uncategorized":
                m = e["metadata"]
                e["structure"] = categories.get((m.get("font_family", ""), m.get("font_size", 0)), "paragraph")
    for e in elements:
        role = e["metadata"].get("role")
        if role in ROLE_TO_STRUCTURE:
            e["structure"] = ROLE_TO_STRUCTURE[role]
    return elements


def best_of(fns, repeat):
    """Best time of each function, their runs taking turns so that both meet the same machine load."""
    best = [float("inf")] * len(fns)
    for _ in range(repeat):
        for k, fn in enumerate(fns):
            t = time.perf_counter()
            fn()
            best[k] = min(best[k], time.perf_counter() - t)
    return best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pages", type=int, default=500)
    ap.add_argument("--repeat", type=int, default=5)
    args = ap.parse_args()
    records = document(args.pages)
    ours = PDFParser().parse(records, header_footer_tolerance=1)
    theirs = py_parse(records, header_footer_tolerance=1)
    assert ours == theirs, "the two parsers disagree"
    counts = {}
    for r in ours:
        counts[r["structure"]] = counts.get(r["structure"], 0) + 1
    print(f"{len(records)} records, {args.pages} pages; structures: {dict(sorted(counts.items()))}")
    t_ours, t_theirs = best_of([lambda: PDFParser().parse(records, header_footer_tolerance=1),
                                lambda: py_parse(records, header_footer_tolerance=1)], args.repeat)
    print(f"orvant PDFParser            {t_ours * 1000:9.1f} ms")
    print(f"plain Python transcription  {t_theirs * 1000:9.1f} ms")
    print(f"ratio (Python / orvant)     {t_theirs / t_ours:9.2f}x")


if __name__ == "__main__":
    main()
