"""Chunking time against input size: StructuredElementChunker on 8 MB and on 16 MB of element
records (the same mix of titles, headings, paragraphs with page boxes and tables), in one run.

    /usr/bin/python3 bench/chunker_linear.py [--mb 8] [--repeat 3]

Reports the time of each size (best of R, records in and chunk records out included) and the
ratio; linear growth keeps the ratio near 2 (the check passes at 2.2 or less).
"""
import argparse
import os
import random
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path[:0] = [os.path.join(os.environ.get("ORVANT_BUILD_DIR", os.path.join(ROOT, "build")), "python"), ROOT, HERE]

import splitter_compare  # noqa: E402

BASE = {"source": "bench.pdf", "source_type": "pdf", "loaded_datetime": "2026-01-01 00:00:00"}


def make_records(megabytes, seed=11):
    rng = random.Random(seed)
    records = []
    size = 0
    page = 1
    while size < megabytes * 1_000_000:
        r = rng.random()
        if r < 0.03:
            rows = [[f"c{j}" for j in range(4)]] + [[str(rng.randint(0, 10 ** 6)) for _ in range(4)]
                                                    for _ in range(rng.randint(2, 60))]
            rec = {"text": "", "structure": "table",
                   "metadata": {**BASE, "raw_table": rows, "upper_table_caption": "Table caption",
                                "page_number": page, "coordinates": [50, 500, 700, 100]}}
            size += sum(len(c) + 3 for row in rows for c in row)
        else:
            if r < 0.05:
                structure, text = "title", splitter_compare._sentence(rng)
            elif r < 0.15:
                structure, text = rng.choice(["heading 1", "heading 2", "heading 3"]), splitter_compare._sentence(rng)
            else:
                structure, text = "paragraph", splitter_compare._paragraph(rng)
            rec = {"text": text, "structure": structure,
                   "metadata": {**BASE, "page_number": page, "coordinates": [50, 500, 120, 100],
                                "font_size": 10.0}}
            size += len(text.encode("utf-8"))
        records.append(rec)
        if len(records) % 40 == 0:
            page += 1
    return records


def best_time(chunker, records, repeat):
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        chunks = chunker.chunk(records)
        best = min(best, time.perf_counter() - t0)
    return best, len(chunks)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--mb", type=int, default=8)
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    from orvant.chunker.structured_element import StructuredElementChunker

    chunker = StructuredElementChunker()
    small = make_records(args.mb)
    large = make_records(2 * args.mb)
    t_small, n_small = best_time(chunker, small, args.repeat)
    t_large, n_large = best_time(chunker, large, args.repeat)
    ratio = t_large / t_small
    print(f"{args.mb} MB: {len(small)} records -> {n_small} chunks in {t_small:.2f} s")
    print(f"{2 * args.mb} MB: {len(large)} records -> {n_large} chunks in {t_large:.2f} s")
    print(f"time ratio {ratio:.2f} (linear: about 2; limit 2.2) -> {'ok' if ratio <= 2.2 else 'NOT LINEAR'}")
    return 0 if ratio <= 2.2 else 1


if __name__ == "__main__":
    sys.exit(main())
