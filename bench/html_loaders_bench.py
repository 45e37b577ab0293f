"""HTML loaders: HTMLFlatLoader and HTMLNestedLoader against a short Python transcription of the
same walks over parsel and scrapy (tests/loader/html/html_parsel_transcription.py), on every HTML
file under /usr/share/doc and on a generated page of about 20 MB. Each side runs in a child
process of its own, so the peak memory reported is that side's alone.

    ORVANT_BUILD_DIR=build /usr/bin/python3 bench/html_loaders_bench.py [page_mb]
    ORVANT_BUILD_DIR=build /usr/bin/python3 bench/html_loaders_bench.py --compare

--compare runs both loaders and the transcription over the whole corpus and counts the pages whose
results are identical (nested trees without the table records, which the transcription leaves
out, and both without the load time), and checks that no flat record has an empty text where
the loaders drop empty text.
"""

import json
import os
import random
import resource
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [os.path.join(os.environ.get("ORVANT_BUILD_DIR", os.path.join(ROOT, "build")), "python"), ROOT,
                os.path.join(ROOT, "tests", "loader", "html"), os.path.join(ROOT, "tests", "hostile")]

WORDS = ["ingestion", "retrieval", "chunk", "table", "Überschrift", "naïve", "数据", "page", "&amp;", "x" * 30]


def make_page(size):
    rng = random.Random(11)
    words = lambda n: " ".join(rng.choice(WORDS) for _ in range(n))
    parts, total = ["<html><head><title>Big page</title><meta name='description' content='bench'></head><body>"], 0
    while total < size:
        kind = rng.randrange(6)
        if kind == 0:
            block = f"<h2>{words(4)}</h2><p>{words(30)} <b>{words(3)}</b> <a href='/l{rng.randrange(99)}'>{words(2)}</a></p>"
        elif kind == 1:
            block = "<ul>" + "".join(f"<li>{words(6)}<br>{words(3)}</li>" for _ in range(rng.randint(2, 8))) + "</ul>"
        elif kind == 2:
            rows = "".join("<tr>" + "".join(f"<td>{words(2)}</td>" for _ in range(4)) + "</tr>" for _ in range(6))
            block = f"<table><thead><tr><th>a</th><th>b</th><th>c</th><th>d</th></tr></thead><tbody>{rows}</tbody></table>"
        elif kind == 3:
            block = f"<div class='c{rng.randrange(9)}'><div><span>{words(5)}</span> {words(8)}<img src='i{rng.randrange(99)}.png' alt='{words(1)}'></div></div>"
        elif kind == 4:
            block = f"<section><ol><li>{words(4)}<ul><li>{words(3)}</li></ul></li><li>{words(5)}</li></ol></section>"
        else:
            block = f"<div>{words(12)}<script>var x = {rng.randrange(999)};</script><input placeholder='{words(1)}'></div>"
        parts.append(block + "\n")
        total += len(block)
    parts.append("</body></html>")
    return "".join(parts)


def deep_list_page(size):
    """About `size` bytes of list items in the innermost of 250 nested lists."""
    import hostile_html

    return hostile_html.deep_lists(250, max(1, (size - 5000) // 10))


def corpus_pages():
    from html_corpus import installed as corpus

    # Pages the loaders refuse as not HTML (no closing html tag) are left out on both sides.
    return [(n, t) for n, t in corpus()
            if n.startswith("/") and "<html" in t.lower() and "</html>" in t.lower()]


def child(side, kind, source):
    """Runs one side on one input; prints seconds, pages, records and peak RSS as JSON."""
    if source == "corpus":
        pages = [t for _, t in corpus_pages()]
    elif source.startswith("deep:"):
        pages = [deep_list_page(int(float(source[5:]) * 1e6))]
    else:
        pages = [make_page(int(float(source) * 1e6))]
    if side == "ours":
        from orvant.loader.html import HTMLFlatLoader, HTMLNestedLoader

        loader = HTMLFlatLoader() if kind == "flat" else HTMLNestedLoader()
        run = loader.load
    else:
        import html_parsel_transcription as peer

        run = peer.flat_load if kind == "flat" else peer.nested_load
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    ok, records, failed = 0, 0, 0
    start = time.perf_counter()
    for text in pages:
        try:
            records += len(run(text))
            ok += 1
        except Exception:
            failed += 1
    seconds = time.perf_counter() - start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(json.dumps({"seconds": seconds, "pages": ok, "failed": failed, "records": records,
                      "peak_mb": peak / 1024, "input_mb": sum(len(t.encode()) for t in pages) / 1e6,
                      "growth_mb": (peak - before) / 1024}))


def measure(side, kind, source):
    out = subprocess.run([sys.executable, __file__, "--child", side, kind, source], check=True,
                         capture_output=True, text=True, env=os.environ).stdout
    return json.loads(out.strip().splitlines()[-1])


def main():
    page_mb = sys.argv[1] if len(sys.argv) > 1 else "20"
    print(f"{'input':<14}{'loader':<8}{'ours s':>9}{'peer s':>9}{'ratio':>8}{'ours p/s':>10}{'peer p/s':>10}"
          f"{'ours MB':>9}{'peer MB':>9}  pages/records")
    for source in ("corpus", page_mb):
        for kind in ("flat", "nested"):
            a, b = measure("ours", kind, source), measure("peer", kind, source)
            label = "doc corpus" if source == "corpus" else f"{a['input_mb']:.0f} MB page"
            print(f"{label:<14}{kind:<8}{a['seconds']:>9.2f}{b['seconds']:>9.2f}{b['seconds'] / a['seconds']:>7.1f}x"
                  f"{a['pages'] / a['seconds']:>10.1f}{b['pages'] / b['seconds']:>10.1f}"
                  f"{a['peak_mb']:>9.0f}{b['peak_mb']:>9.0f}  {a['pages']}/{a['records']} vs {b['pages']}/{b['records']}")


EMPTY_ALLOWED = {"p", "a", "li", "ul", "ol", "td", "th", "tr", "h1", "h2", "h3", "h4", "h5", "h6", "title"}


def compare():
    import html_parsel_transcription as peer
    from orvant.loader.html import HTMLFlatLoader, HTMLNestedLoader

    pages = corpus_pages()
    same = {"flat": 0, "nested": 0}
    flat_records = nested_records = 0
    empty = []
    for name, text in pages:
        flat, nested = HTMLFlatLoader().load(text), HTMLNestedLoader().load(text)
        flat_records += len(flat)
        stack = list(nested)
        while stack:
            r = stack.pop()
            nested_records += 1
            if isinstance(r.get("content"), list) and r.get("tag") != "table":
                stack.extend(r["content"])
        empty += [(name, r["metadata"].get("html_tags")) for r in flat
                  if r["text"] == "" and (r["metadata"].get("html_tags") or ["?"])[-1] not in EMPTY_ALLOWED]
        same["flat"] += peer.mask_flat(flat) == peer.mask_flat(peer.flat_load(text))
        same["nested"] += peer.mask_nested(nested) == peer.mask_nested(peer.nested_load(text))
    print(f"{len(pages)} pages: {flat_records} flat records, {nested_records} nested tag records")
    print(f"identical to the transcription: flat {same['flat']}/{len(pages)}, nested {same['nested']}/{len(pages)}")
    print(f"flat records with an empty text where empty text is dropped: {len(empty)} {empty[:5]}")


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--compare":
        compare()
    elif len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(*sys.argv[2:5])
    else:
        main()
