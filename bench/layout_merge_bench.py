"""The document-analysis loader's merge of tables into paragraphs when one page holds many of both:
n tables, each over one paragraph, stacked down one page (or, with --one-box, n tables that all
share one box over n paragraphs stacked inside it). Ours for n = 2,500 to 40,000, beside the
Python transcription of the same building and merge (layout_elements_bench.py) where it finishes
in reasonable time (it tests every table against every paragraph of the page; not with --one-box,
where the transcription keeps only one of the tables that share a box).

    ORVANT_BUILD_DIR=build /usr/bin/python3 bench/layout_merge_bench.py [REPEATS] [--one-box] [--up-to N]

Prints the best time of each side per n, the ratio where both ran, and our time per element
relative to the smallest n (flat or slowly rising for n log n growth). Both sides are checked to
give the same records.
"""
import argparse
import os
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [os.path.join(ROOT, "bench")]

import layout_elements_bench as peer  # noqa: E402  (sets the paths of the build and the fixtures)
from orvant.loader.pdf import AzureAIDocumentIntelligenceLoader  # noqa: E402

SIZES = (2_500, 5_000, 10_000, 20_000, 40_000)
PEER_UP_TO = 2_500


def region(left, top, right, bottom):
    return [{"pageNumber": 1, "polygon": [left, top, right, top, right, bottom, left, bottom]}]


def answer(n, one_box=False):
    paragraphs, tables = [], []
    for i in range(n):
        top = 0.5 + i * 0.1
        if one_box:
            inside = 1 + i * 8 / n
            paragraphs.append({"content": f"paragraph {i}",
                               "boundingRegions": region(1, inside, 4, inside + 4 / n)})
            box = region(0.5, 0.5, 8, 10)
        else:
            paragraphs.append({"content": f"paragraph {i}", "boundingRegions": region(1, top + 0.02, 4, top + 0.06)})
            box = region(0.5, top, 8, top + 0.08)
        tables.append({"rowCount": 1, "columnCount": 2, "boundingRegions": box,
                       "cells": [{"rowIndex": 0, "columnIndex": 0, "content": f"t{i}"},
                                 {"rowIndex": 0, "columnIndex": 1, "content": "v"}]})
    return {"paragraphs": paragraphs, "tables": tables}


def undated(records):
    return [{**r, "metadata": {**r["metadata"], "loaded_datetime": ""}} for r in records]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("repeats", nargs="?", type=int, default=3)
    ap.add_argument("--one-box", action="store_true")
    ap.add_argument("--up-to", type=int, default=SIZES[-1])
    args = ap.parse_args()
    repeats, one_box, up_to = args.repeats, args.one_box, args.up_to
    loader = AzureAIDocumentIntelligenceLoader("http://127.0.0.1:9", "k")
    first = None
    print(f"{'n':>8} {'orvant':>12} {'per element':>12} {'Python':>12} {'ratio':>8}")
    for n in (n for n in SIZES if n <= up_to):
        raw = answer(n, one_box)
        ours = loader.load("report.pdf", raw_output=raw)
        assert len(ours) == n and all(r["structure"] == "table" for r in ours)
        t_ours, _ = peer.best(lambda: loader.load("report.pdf", raw_output=raw), repeats)
        first = first or t_ours / n
        line = f"{n:>8} {t_ours * 1000:>9.1f} ms {t_ours / n / first:>11.2f}x"
        if n <= PEER_UP_TO and not one_box:  # (the transcription keeps one of tables that share a box)
            theirs = peer.python_load(raw)
            assert undated(theirs) == undated(ours)
            t_peer, _ = peer.best(lambda: peer.python_load(raw), 1)
            line += f" {t_peer * 1000:>9.1f} ms {t_peer / t_ours:>7.1f}x"
        print(line)


if __name__ == "__main__":
    main()
