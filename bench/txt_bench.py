"""Plain-text loading: orvant's TXTLoader against plain Python line iteration building the same
records, on a 100 MB file with mixed line ends (generated into /tmp, not kept).

    ORVANT_BUILD_DIR=build /usr/bin/python3 bench/txt_bench.py [size_mb]
"""

import gc
import os
import random
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [os.path.join(os.environ.get("ORVANT_BUILD_DIR", os.path.join(ROOT, "build")), "python"), ROOT]

from orvant.loader.loader_utils import create_base_element_metadata  # noqa: E402
from orvant.loader.txt import TXTLoader  # noqa: E402

WORDS = ["ingestion", "retrieval", "chunk", "table", "Überschrift", "naïve", "数据", "page", "", "x" * 40]
ENDS = ["\n", "\r\n", "\r"]


def make_file(path, size):
    rng = random.Random(7)
    with open(path, "w", encoding="utf-8", newline="") as f:
        written = 0
        while written < size:
            line = " ".join(rng.choice(WORDS) for _ in range(rng.randint(0, 14))) + rng.choice(ENDS)
            f.write(line)
            written += len(line.encode())


def peer(path):
    meta = dict(create_base_element_metadata(path, "txt"))
    with open(path, encoding="utf-8") as f:
        return [{"text": line, "structure": "uncategorized", "metadata": dict(meta)} for line in f]


def ours(path):
    return TXTLoader().load(path)


def timed(fn, path, rounds=3):
    best, result = None, None
    for _ in range(rounds):
        result = None
        gc.collect()
        t = time.perf_counter()
        result = fn(path)
        dt = time.perf_counter() - t
        best = dt if best is None else min(best, dt)
    return best, result


def main():
    size = int(float(sys.argv[1]) * 1024 * 1024) if len(sys.argv) > 1 else 100 * 1024 * 1024
    fd, path = tempfile.mkstemp(suffix=".txt", dir="/tmp")
    os.close(fd)
    try:
        make_file(path, size)
        t_peer, r_peer = timed(peer, path)
        n = len(r_peer)
        texts = [r["text"] for r in r_peer]
        del r_peer
        t_ours, r_ours = timed(ours, path)
        assert [r["text"] for r in r_ours] == texts, "line texts differ"
        print(f"file: {os.path.getsize(path) / 2**20:.0f} MB, {n} lines, mixed CR LF / CR / LF")
        print(f"python line iteration: {t_peer:.3f} s")
        print(f"orvant TXTLoader:      {t_ours:.3f} s")
        print(f"ratio (python / orvant): {t_peer / t_ours:.2f}x")
    finally:
        os.remove(path)


if __name__ == "__main__":
    main()
