"""The web downloader's two costs, in one run:

1. Writing page files: 1,000 pages (mixed ASCII, accented and astral text, some invalid bytes)
   through HTMLDownloader's page writing, against the same files made in Python with
   json.dumps(indent=4) after bytes.decode("utf-8", "ignore"). The outputs are compared byte for
   byte first.
2. The crawl child's result transfer: a scripted spider reports 1,000 pages of 100 KB; the time
   of get_url_content_pairs and the peak resident memory of the parent and of the child, against
   the same list sent back through a multiprocessing queue from a forked child (what a process
   pool's queue does: one pickle of the whole list). Each side runs in a fresh interpreter, so
   the peaks are its own.

    /usr/bin/python3 bench/downloader_bench.py [--pages 1000] [--kb 100] [--repeat 3]
"""
import argparse
import json
import multiprocessing
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path[:0] = [os.path.join(os.environ.get("ORVANT_BUILD_DIR", os.path.join(ROOT, "build")), "python"), ROOT]

from orvant.downloader.html import HTMLDownloader  # noqa: E402
from orvant.downloader.html.scraper.web_scraper_executor import WebScraperExecutor  # noqa: E402
from orvant.downloader.html.utils import clean_url  # noqa: E402
from orvant.platform.crawl import Spider  # noqa: E402
from tests.downloader.html.probe import ProbeServer  # noqa: E402

STAMP = "2026-01-01 00:00:00"


class _Clock:
    @staticmethod
    def strftime(fmt):
        return STAMP


def make_pages(n):
    words = ["plain", "café", "naïve", "Straße", "😀", "𝄞", "\u2028", "text", "<b>bold</b>", "&amp;"]
    pages = []
    for i in range(n):
        body = " ".join(words[(i + k) % len(words)] for k in range(400)).encode()
        if i % 7 == 0:
            body += b"\xff\xfe broken \xc3"
        pages.append((f"http://bench.test/section/{i}/page.html", b"<html><body><p>" + body + b"</p></body></html>"))
    return pages


def python_peer(pages, out):
    for url, body in pages:
        page = {"element_metadata": {"source": url, "source_type": "html", "loaded_datetime": STAMP},
                "content": body.decode("utf-8", "ignore")}
        text = json.dumps(page, indent=4)
        with open(os.path.join(out, clean_url(url) + ".json"), "w", encoding="utf-8") as f:
            f.write(text)


def ours(pages, out):
    d = HTMLDownloader()
    for url, body in pages:
        d._save_web_content(url, body, out)


def best(fn, repeat):
    times = []
    for _ in range(repeat):
        started = time.perf_counter()
        fn()
        times.append(time.perf_counter() - started)
    return min(times)


class PagesSpider(Spider):
    name = "bench_pages"

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.callback = kwargs["callback"]
        self.count = kwargs["count"]
        self.size = kwargs["size"]

    def start_requests(self):
        block = (b"<p>" + b"x" * 96 + b"</p>") * (self.size // 103 + 1)
        for i in range(self.count):
            self.callback(f"http://bench.test/{i}", block[: self.size - 8] + i.to_bytes(8, "little"))
        return []


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pages", type=int, default=1000)
    ap.add_argument("--kb", type=int, default=100)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--transfer", choices=("ours", "peer"), help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.transfer:
        transfer(args.transfer, args.pages, args.kb)
        return

    import orvant.downloader.html.html_downloader as module

    module.time = _Clock
    pages = make_pages(args.pages)
    tmp = tempfile.mkdtemp()
    try:
        a, b = os.path.join(tmp, "ours"), os.path.join(tmp, "peer")
        os.makedirs(a)
        os.makedirs(b)
        ours(pages, a)
        python_peer(pages, b)
        for name in os.listdir(b):
            with open(os.path.join(a, name), "rb") as fa, open(os.path.join(b, name), "rb") as fb:
                assert fa.read() == fb.read(), name
        t_ours = best(lambda: ours(pages, a), args.repeat)
        t_peer = best(lambda: python_peer(pages, b), args.repeat)
        mb = sum(len(body) for _, body in pages) / 1e6
        print(f"page files: {args.pages} pages, {mb:.1f} MB of bodies, identical bytes")
        print(f"  ours {t_ours * 1000:.1f} ms   json.dumps+decode {t_peer * 1000:.1f} ms   "
              f"ratio peer/ours {t_peer / t_ours:.2f}")
    finally:
        shutil.rmtree(tmp)

    runs = {}
    for side in ("ours", "peer"):
        out = subprocess.run([sys.executable, os.path.abspath(__file__), "--transfer", side, "--pages",
                              str(args.pages), "--kb", str(args.kb)], check=True, capture_output=True, text=True)
        runs[side] = json.loads(out.stdout.strip().splitlines()[-1])
    total = args.pages * args.kb / 1000
    print(f"result transfer: {args.pages} pages x {args.kb} KB = {total:.0f} MB")
    for side, label in (("ours", "ours (pickle stream)"), ("peer", "multiprocessing.Queue")):
        r = runs[side]
        print(f"  {label:22s} {r['seconds']:.2f} s   parent peak {r['parent'] / 1024:.0f} MB "
              f"(+{(r['parent'] - r['before']) / 1024:.0f} MB over the start)   child peak {r['child'] / 1024:.0f} MB")
    ours_growth = runs["ours"]["parent"] - runs["ours"]["before"]
    peer_growth = runs["peer"]["parent"] - runs["peer"]["before"]
    print(f"  ratio peer/ours: time {runs['peer']['seconds'] / runs['ours']['seconds']:.2f}   "
          f"parent growth {peer_growth / ours_growth:.2f}   child peak {runs['peer']['child'] / runs['ours']['child']:.2f}")


def _queue_child(queue, count, size):
    block = (b"<p>" + b"x" * 96 + b"</p>") * (size // 103 + 1)
    queue.put([(f"http://bench.test/{i}", block[: size - 8] + i.to_bytes(8, "little")) for i in range(count)])


def transfer(side, pages, kb):
    """One transfer in this interpreter; prints its time and peaks as JSON."""
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    if side == "ours":
        probe = ProbeServer()
        WebScraperExecutor.PROBE_URL = probe.url
        try:
            executor = WebScraperExecutor(["u"], spider_type=PagesSpider, count=pages, size=kb * 1000,
                                          custom_settings={"LOG_ENABLED": False})
            started = time.perf_counter()
            result = executor.get_url_content_pairs()
            elapsed = time.perf_counter() - started
        finally:
            probe.stop()
    else:
        ctx = multiprocessing.get_context("fork")
        queue = ctx.Queue()
        started = time.perf_counter()
        child = ctx.Process(target=_queue_child, args=(queue, pages, kb * 1000))
        child.start()
        result = queue.get()
        child.join()
        elapsed = time.perf_counter() - started
    assert len(result) == pages and all(len(body) == kb * 1000 for _, body in result)
    print(json.dumps({"seconds": elapsed, "before": before,
                      "parent": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss,
                      "child": resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss}))


if __name__ == "__main__":
    main()
