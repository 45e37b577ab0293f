"""The nested HTML road over the HTML pages under /usr/share/doc: orvant's HTMLNestedLoader +
HTMLNestedParser against the same road written in plain Python over parsel
(bench/html_nested_peer.py), in one run.

    /usr/bin/python3 bench/html_nested_road.py [--repeat 3] [--parser-only]

Each side runs in a child process of its own (best of R over the whole corpus) and reports its time
and its peak resident memory (after reading the corpus, and at the end). The ratio is peer time /
orvant time; the target is 5 or more. A differential check then runs both parsers on the trees of
the peer's loader and counts the pages whose element records agree exactly (group ids compared by
their pattern of equality). --parser-only times the parsers alone on the peer's trees.
"""
import argparse
import copy
import json
import os
import resource
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path[:0] = [os.path.join(os.environ.get("ORVANT_BUILD_DIR", os.path.join(ROOT, "build")), "python"), ROOT, HERE,
                os.path.join(ROOT, "tests", "loader", "html")]

CORPUS_ROOT = "/usr/share/doc"


def corpus():
    """(path, text) of the HTML pages under /usr/share/doc that the loaders take as HTML."""
    from html_corpus import installed as all_pages

    return [(n, t) for n, t in all_pages()
            if n.startswith("/") and "<html" in t.lower() and "</html>" in t.lower()]


def peak_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def side(name, repeat, parser_only):
    import contextlib
    import io

    import html_nested_peer as peer

    pages = corpus()
    trees = None
    if parser_only:
        with contextlib.redirect_stdout(io.StringIO()):
            trees = [peer.load(t) for _, t in pages]
    if name == "orvant":
        from orvant.parser.html import HTMLNestedParser

        parse = HTMLNestedParser().parse
        if not parser_only:
            from orvant.loader.html.nested import HTMLNestedLoader

            load = HTMLNestedLoader().load
    else:
        parse, load = peer.parse, peer.load
    base = peak_mb()
    best, count = float("inf"), 0
    for _ in range(repeat):
        with contextlib.redirect_stdout(io.StringIO()):
            t0 = time.perf_counter()
            count = 0
            if parser_only:
                for tree in trees:
                    count += len(parse(tree))
            else:
                for _, text in pages:
                    count += len(parse(load(text)))
            best = min(best, time.perf_counter() - t0)
    print(json.dumps({"seconds": best, "elements": count, "pages": len(pages), "base_mb": base, "peak_mb": peak_mb()}))


def normalised(records):
    names = {}
    out = []
    for r in records:
        md = dict(r["metadata"])
        if "group_id" in md:
            md["group_id"] = [names.setdefault(g, len(names)) for g in md["group_id"]]
        out.append({**r, "metadata": md})
    return out


def differential():
    import contextlib
    import io

    import html_nested_peer as peer
    from orvant.parser.html import HTMLNestedParser

    same, differ = 0, []
    for path, text in corpus():
        with contextlib.redirect_stdout(io.StringIO()):
            tree = peer.load(text)
        ours = HTMLNestedParser().parse(copy.deepcopy(tree))
        theirs = peer.parse(copy.deepcopy(tree))
        if normalised(ours) == normalised(theirs):
            same += 1
        else:
            differ.append(path)
    return same, differ


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--parser-only", action="store_true")
    ap.add_argument("--side", choices=["orvant", "peer"])
    a = ap.parse_args()
    if a.side:
        side(a.side, a.repeat, a.parser_only)
        return
    results = {}
    for name in ("orvant", "peer"):
        cmd = [sys.executable, os.path.abspath(__file__), "--side", name, "--repeat", str(a.repeat)]
        if a.parser_only:
            cmd.append("--parser-only")
        out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
        results[name] = json.loads(out.strip().splitlines()[-1])
    o, p = results["orvant"], results["peer"]
    what = "parsers on the peer's trees" if a.parser_only else "loader + parser"
    print(f"nested HTML road ({what}), {o['pages']} pages from {CORPUS_ROOT}, best of {a.repeat}")
    for name, r in (("orvant", o), ("parsel peer", p)):
        print(f"  {name:12s} {r['seconds']:8.3f} s  {r['elements']:7d} elements  "
              f"peak {r['peak_mb']:7.1f} MB (after reading the corpus: {r['base_mb']:.1f} MB)")
    print(f"  ratio (peer / orvant): {p['seconds'] / o['seconds']:.1f}x  (target 5x)")
    same, differ = differential()
    print(f"  differential: {same} of {same + len(differ)} pages give the same element records from both parsers")
    for path in differ[:10]:
        print("    differs:", path)


if __name__ == "__main__":
    main()
