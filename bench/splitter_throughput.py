"""Splitter throughput: orvant's text splitter against the JavaScript RecursiveCharacterTextSplitter
(npm package @langchain/textsplitters) on the same generated corpus, in one run.

    npm install --prefix bench/js @langchain/textsplitters     # once, needs the npm registry
    /usr/bin/python3 bench/splitter_throughput.py [--docs N] [--repeat R]

Both sides are timed in-process (best of R runs over every text): ours through the Python
binding (str in, list of str out), the JavaScript one inside Node.js (start-up and reading of the
corpus not counted). Reported: MB/s of each and the speed ratio.
"""
import argparse
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path[:0] = [os.path.join(os.environ.get("ORVANT_BUILD_DIR", os.path.join(ROOT, "build")), "python"), ROOT, HERE]

import splitter_compare  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--docs", type=int, default=200)
    ap.add_argument("--repeat", type=int, default=5)
    args = ap.parse_args()
    if not splitter_compare.js_available():
        print("node or bench/js/node_modules/@langchain/textsplitters missing; run:\n"
              "  npm install --prefix bench/js @langchain/textsplitters", file=sys.stderr)
        return 2
    from orvant import _core

    Splitter = _core.platform.text_splitter.RecursiveCharacterTextSplitter
    texts = splitter_compare.make_corpus(args.docs, seed=7)
    mb = sum(len(t.encode("utf-8")) for t in texts) / 1e6
    print(f"corpus: {len(texts)} documents, {mb:.1f} MB")
    for setting in splitter_compare.SETTINGS:
        params = {k: setting[k] for k in ("separators", "chunk_size", "chunk_overlap")}
        js = splitter_compare.run_js([{**params, "texts": texts}], mode="time", repeat=args.repeat)["seconds"]
        splitter = Splitter(**params)
        ours = float("inf")
        for _ in range(args.repeat):
            t0 = time.perf_counter()
            for t in texts:
                splitter.split_text(t)
            ours = min(ours, time.perf_counter() - t0)
        print(f"{setting['name']}: orvant {mb / ours:8.1f} MB/s   JavaScript {mb / js:8.1f} MB/s   "
              f"ratio {js / ours:.1f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
