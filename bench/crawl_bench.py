"""Crawl benchmark: a 5,000-page site served by nginx on 127.0.0.1, crawled with link following by
our crawl framework and by the peer (Debian's python3-scrapy) with equal settings (concurrency
16, no throttle, no robots.txt, HTTP/1.1, bodies in memory), each in its own child process; then
parsing a 50,000-URL sitemap, plain and gzipped, against the peer's sitemap reader.

    PYTHONPATH=.:build/python /usr/bin/python3 bench/crawl_bench.py [PAGES]

With --large [--before PYTHONPATH] it times two crawls far past the crawl's memory hold through
`HTMLDownloader(is_follow_page=True).download_sitemap_links`: a sitemap index of 1,000,000 URLs
(and of 100,000, for the growth of the crawl child's peak memory) and a link tree of 311,111 pages
(fan-out 10), each with the pages it listed and the crawl child's peak memory; then a crawl of a
link tree of 111,111 pages whose requests all carry one dict in cb_kwargs that every page handler
fills (every page must reach it, through the disk queue), with the requests that waited on disk
and the crawl's peak memory; then a crawl of 1,000,000 requests each carrying an item of its own
(about 1 KB) in its meta, beside the same requests without items, with the crawl's peak memory
(--items runs that one alone; --sitemaps the two sitemap crawls alone). --before runs the same
crawls again on another build (an older tree's PYTHONPATH), beside ours. With --stream
[--before [LABEL=]PYTHONPATH]... it times the same call over a sitemap of 50,000 URLs and a link
tree of 11,111 pages, the cost per page of carrying the pages from the crawl child to its caller:
the builds take turns, three rounds (--rounds N), and the best round of each is shown with the caller's CPU;
with --no-throttle the crawls run without the spider's throttle, so that the carrying shows in
the time as well.

With --frontier [--before PYTHONPATH] it times the crawl engine's frontier alone (requests handed to
a handler of the caller, so no download: the scheduling, the disk queue and the records read back):
100,000 requests over 10,000 hosts beside the same over 100 hosts, every one waiting on disk, with
the time per request and the bytes read back per record; then the disk space the queue's files hold
beside the bytes waiting, in a crawl whose low-priority requests wait behind a busy frontier.

With --carried [--before PYTHONPATH] it gives the crawl's time to drain 300,000 requests waiting
(one handler gives them all) and its peak memory, with the requests carrying nothing, or each an
item of its own of about 1 KB: in their meta an item object (a plain class instance holding a
dict), an instance of a class with its own __reduce__, an attrs class instance, an OrderedDict, a
dict subclass, a SimpleNamespace; through their callback, in a functools.partial of the page
handler or as a lambda's default; or carrying the browser marks (`browser_request_meta()`) in their
meta; or in their meta a numpy array (128 float64 values), or an item object holding a child object
whose `parent` points back to the item. Then 10,000 requests each carrying a numpy array of 100 KB
(12,800 float64 values) in their meta, beside 10,000 carrying nothing. Each row gives its peak
memory and time beside those with nothing of the same count: the peaks should stay within 1.5x,
and the times of those whose items are written to disk within 2x. Every row's crawl imports numpy,
so that the rows differ only in what the requests carry.

With --instructions [--before PYTHONPATH] it counts under callgrind the instructions a request
costs through the disk queue (the memory hold set to 1 byte, so that every request waits on disk;
the pages served by a download handler of the crawl's own, no network), for requests carrying
nothing, the browser marks or an item object: crawls of 2,000 and 4,000 requests, and the
difference over 2,000, so that the start-up cancels.
"""

import gzip
import os
import random
import resource
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from tests.platform.crawl.nginx_site import LinkTree, NginxSite, SitemapSite  # noqa: E402

PAGES = int(sys.argv[1]) if len(sys.argv) > 1 and sys.argv[1].isdigit() else 5000
LINKS_PER_PAGE = 12
CONCURRENCY = 16


def make_site(root, pages):
    rnd = random.Random(7)
    filler = "<p>" + "Lorem ipsum dolor sit amet, consectetur adipiscing elit. " * 40 + "</p>\n"
    for i in range(pages):
        links = {(i + 1) % pages} | {rnd.randrange(pages) for _ in range(LINKS_PER_PAGE - 1)}
        anchors = "".join(f'<li><a href="/p/{j}.html">page {j}</a></li>' for j in sorted(links))
        body = (f"<!DOCTYPE html><html><head><title>Page {i}</title></head><body><h1>Page {i}</h1>"
                f"<ul>{anchors}</ul>{filler}<a href='/static/logo.png'>logo</a></body></html>")
        with open(os.path.join(root, "p", f"{i}.html"), "w") as f:
            f.write(body)


OURS = """
from orvant.platform.crawl import CrawlSpider, CrawlerProcess, LinkExtractor, Rule
count = 0
class Bench(CrawlSpider):
    name = "bench"
    rules = (Rule(LinkExtractor(), callback="page", follow=True),)
    def page(self, response):
        global count
        count += 1
p = CrawlerProcess({"CONCURRENT_REQUESTS": %(c)d, "CONCURRENT_REQUESTS_PER_DOMAIN": %(c)d, "LOG_LEVEL": "ERROR",
                    "ROBOTSTXT_OBEY": False, "AUTOTHROTTLE_ENABLED": False, "COOKIES_ENABLED": True})
p.crawl(Bench, start_urls=["%(start)s"])
p.start()
print(count)
"""

PEER = """
import scrapy
from scrapy.crawler import CrawlerProcess
from scrapy.linkextractors import LinkExtractor
from scrapy.spiders import CrawlSpider, Rule
count = 0
class Bench(CrawlSpider):
    name = "bench"
    rules = (Rule(LinkExtractor(), callback="page", follow=True),)
    def page(self, response):
        global count
        count += 1
p = CrawlerProcess({"CONCURRENT_REQUESTS": %(c)d, "CONCURRENT_REQUESTS_PER_DOMAIN": %(c)d, "LOG_LEVEL": "ERROR",
                    "ROBOTSTXT_OBEY": False, "AUTOTHROTTLE_ENABLED": False, "TELNETCONSOLE_ENABLED": False,
                    "REQUEST_FINGERPRINTER_IMPLEMENTATION": "2.7"})
p.crawl(Bench, start_urls=["%(start)s"])
p.start()
print(count)
"""


def run_child(code):
    """Runs `code` in a child interpreter: (pages it printed, wall seconds, CPU seconds, peak MiB)."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    started = time.monotonic()
    proc = subprocess.Popen(["/usr/bin/python3", "-c", code], stdout=subprocess.PIPE, env=env)
    out = proc.stdout.read()
    _, _, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - started
    return int(out.decode().strip().splitlines()[-1]), wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024


def crawl_benchmark():
    root = tempfile.mkdtemp(prefix="crawl-bench-")
    os.makedirs(os.path.join(root, "site", "p"))
    make_site(os.path.join(root, "site"), PAGES)
    nginx = NginxSite(root).start()
    try:
        start = nginx.url("/p/0.html")
        results = {}
        for label, template in (("ours", OURS), ("scrapy", PEER)):
            code = template % {"c": CONCURRENCY, "start": start}
            pages, wall, cpu, rss = run_child(code)
            results[label] = (pages, wall, cpu, rss)
            print(f"{label:7s} pages={pages:6d} wall={wall:7.2f}s pages/s={pages / wall:8.1f} cpu={cpu:7.2f}s "
                  f"pages/cpu-s={pages / cpu:8.1f} peak={rss:7.1f} MiB")
        o, s = results["ours"], results["scrapy"]
        print(f"ratio   pages/s {o[0] / o[1] / (s[0] / s[1]):.1f}x, pages per CPU second "
              f"{o[0] / o[2] / (s[0] / s[2]):.1f}x, peak memory {o[3] / s[3]:.2f}x of the peer")
    finally:
        nginx.stop()
        shutil.rmtree(root, ignore_errors=True)


def sitemap_benchmark():
    from scrapy.utils.gz import gunzip as peer_gunzip
    from scrapy.utils.sitemap import Sitemap as PeerSitemap

    from orvant.platform.crawl import Sitemap
    from orvant.platform.crawl.sitemap import gunzip

    body = ('<?xml version="1.0" encoding="UTF-8"?>\n<urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">\n'
            + "".join(f"<url><loc>https://www.example.org/section/{i % 97}/article-{i}.html</loc>"
                      f"<lastmod>2024-01-{1 + i % 28:02d}</lastmod><changefreq>daily</changefreq></url>\n"
                      for i in range(50_000)) + "</urlset>\n").encode()
    packed = gzip.compress(body)

    def ours_plain():
        return sum(1 for _ in Sitemap(body))

    def peer_plain():
        return sum(1 for _ in PeerSitemap(body))

    def ours_gz():
        return sum(1 for _ in Sitemap(gunzip(packed)))

    def peer_gz():
        return sum(1 for _ in PeerSitemap(peer_gunzip(packed)))

    def best(fn, n=5):
        times = []
        for _ in range(n):
            t = time.perf_counter()
            count = fn()
            times.append(time.perf_counter() - t)
        assert count == 50_000
        return min(times)

    for label, ours, peer in (("plain", ours_plain, peer_plain), ("gzipped", ours_gz, peer_gz)):
        a, b = best(ours), best(peer)
        print(f"sitemap {label:8s} ours={a * 1000:7.1f} ms  scrapy={b * 1000:7.1f} ms  ratio={b / a:.1f}x faster")


LARGE = """
import os, resource, sys, time
os.chdir(%(work)r)
from orvant.downloader.html.html_downloader import HTMLDownloader
started, cpu = time.monotonic(), time.process_time()
HTMLDownloader(is_follow_page=True, custom_settings={"LOG_LEVEL": "ERROR", "CONNECTIVITY_PROBE_URL": "",
                                                     **%(settings)r}).download_sitemap_links([%(start)r], %(work)r)
wall, caller_cpu = time.monotonic() - started, time.process_time() - cpu
(name,) = [n for n in os.listdir(%(work)r) if n.endswith("_sitemap_links.txt")]
with open(os.path.join(%(work)r, name)) as f:
    links = sum(1 for _ in f)
os.remove(os.path.join(%(work)r, name))
child = resource.getrusage(resource.RUSAGE_CHILDREN)
print(links, wall, child.ru_maxrss // 1024, caller_cpu, child.ru_utime + child.ru_stime)
"""


SITEMAP_CASES = (("sitemap 100,000", lambda r: SitemapSite(r, 2, 50_000), "/index.xml"),
                 ("sitemap 1,000,000", lambda r: SitemapSite(r, 20, 50_000), "/index.xml"))


def large_benchmark(befores, cases=None, rounds=1, settings=None):
    settings = settings or {}
    builds = [("ours", os.pathsep.join(p for p in sys.path if p))] + list(befores)
    root = tempfile.mkdtemp(prefix="crawl-large-")
    work = os.path.join(root, "work")
    os.makedirs(work)
    cases = cases or SITEMAP_CASES + (("tree 311,111", lambda r: LinkTree(r, 5, deeper="01"), "/tree.xml"),)
    try:
        for label, make, path in cases:
            site = make(os.path.join(root, label.replace(" ", "_").replace(",", "")))
            with site:
                expected = getattr(site, "pages", None) or site.sitemaps * site.per_sitemap
                best = {}
                for _ in range(rounds):
                    for build, pythonpath in builds:
                        env = dict(os.environ, PYTHONPATH=pythonpath)
                        out = subprocess.run(["/usr/bin/python3", "-c", LARGE % {"work": work, "settings": settings,
                                                                                 "start": site.url(path)}],
                                             env=env, capture_output=True, text=True)
                        if out.returncode != 0:
                            print(f"{label:18s} {build:6s} failed: {out.stderr.strip().splitlines()[-1:]}")
                            continue
                        links, wall, peak, cpu, child_cpu = out.stdout.split()
                        run = (float(wall), int(links), int(peak), float(cpu), float(child_cpu))
                        if build not in best or run < best[build]:
                            best[build] = run
                for build, _ in builds:
                    if build in best:
                        wall, links, peak, cpu, child_cpu = best[build]
                        print(f"{label:18s} {build:6s} pages={links:8d} of {expected:8d} wall={wall:7.2f}s "
                              f"cpu: caller={cpu:6.2f}s crawl child={child_cpu:6.2f}s  crawl child peak={peak:5d} MiB")
    finally:
        shutil.rmtree(root, ignore_errors=True)


SHARED = """
import os, resource, time
os.chdir(%(work)r)
from orvant.platform.crawl import CrawlerProcess, CrawlSpider, LinkExtractor, Rule
gathered = {}

class Tree(CrawlSpider):
    name = "tree"
    rules = (Rule(LinkExtractor(), callback="page", follow=True, cb_kwargs={"into": gathered}),)

    def page(self, response, into):
        into[response.url] = True

process = CrawlerProcess({"LOG_LEVEL": "ERROR"})
crawler = process.crawl(Tree, start_urls=[%(start)r])
started = time.monotonic()
process.start()
print(len(gathered) + 1, time.monotonic() - started, crawler.stats.get("scheduler/enqueued/disk", 0),
      resource.getrusage(resource.RUSAGE_SELF).ru_maxrss // 1024)
"""


def shared_benchmark(befores):
    builds = [("ours", os.pathsep.join(p for p in sys.path if p))] + list(befores)
    root = tempfile.mkdtemp(prefix="crawl-shared-")
    work = os.path.join(root, "work")
    os.makedirs(work)
    try:
        with LinkTree(os.path.join(root, "site"), 5) as site:
            for build, pythonpath in builds:
                env = dict(os.environ, PYTHONPATH=pythonpath)
                out = subprocess.run(["/usr/bin/python3", "-c", SHARED % {"work": work, "start": site.url("/t/")}],
                                     env=env, capture_output=True, text=True)
                if out.returncode != 0:
                    print(f"shared dict 111,111 {build:6s} failed: {out.stderr.strip().splitlines()[-1:]}")
                    continue
                pages, wall, spilled, peak = out.stdout.split()
                print(f"shared dict 111,111 {build:6s} pages in the dict={int(pages):8d} of {site.pages:8d} "
                      f"wall={float(wall):7.2f}s waited on disk={int(spilled):7d} peak={int(peak):5d} MiB")
    finally:
        shutil.rmtree(root, ignore_errors=True)


CARRYING = """
import functools, os, resource, time, types
from collections import OrderedDict
os.chdir(%(work)r)
import attrs
import numpy
from orvant.platform.crawl import CrawlerProcess, HtmlResponse, Request, Spider
from orvant.platform.crawl import crawler as crawl_module
from orvant.downloader.html.scraper.scraper.spiders._settings import browser_request_meta
ORIGIN, COUNT, CARRIED, HOLD, OFFLINE = %(origin)r, %(count)d, %(carried)r, %(hold)r, %(offline)r
if HOLD is not None:  # every request past this many bytes held waits on disk
    crawl_module.MAX_HELD_REQUEST_BYTES = crawl_module.MAX_WAITING_OUTPUT_BYTES = HOLD


def fields(n):  # about 1 KB
    return {"n": n, "text": f"{n:08d}" * 125}


class Item:
    def __init__(self, n):
        self.fields = fields(n)


class OwnReduce:
    def __init__(self, fields):
        self.fields = fields

    def __reduce__(self):
        return type(self), (self.fields,)


@attrs.define
class AttrsItem:
    n: int
    text: str


class Fields(dict):
    pass


class Child:
    def __init__(self, parent):
        self.parent = parent


class Parent:  # an item object whose child points back to it
    def __init__(self, n):
        self.fields = fields(n)
        self.child = Child(self)


# what each request carries, each item its own: (meta, cb_kwargs, callback or None for the page handler)
CARRY = {
    "nothing": lambda spider, n: (None, None, None),
    "items": lambda spider, n: ({"item": fields(n)}, None, None),
    "item objects": lambda spider, n: ({"item": Item(n)}, None, None),
    "own __reduce__ items": lambda spider, n: ({"item": OwnReduce(fields(n))}, None, None),
    "attrs items": lambda spider, n: ({"item": AttrsItem(**fields(n))}, None, None),
    "OrderedDicts": lambda spider, n: ({"item": OrderedDict(fields(n))}, None, None),
    "dict subclasses": lambda spider, n: ({"item": Fields(fields(n))}, None, None),
    "SimpleNamespaces": lambda spider, n: ({"item": types.SimpleNamespace(**fields(n))}, None, None),
    "items in a partial": lambda spider, n: (None, None, functools.partial(spider.page, item=Item(n))),
    "items as a lambda's default": lambda spider, n: (None, None,
                                                      lambda response, item=Item(n): spider.page(response)),
    "browser marks": lambda spider, n: (browser_request_meta(), None, None),
    "1 KB numpy arrays": lambda spider, n: ({"item": numpy.arange(n, n + 128, dtype=numpy.float64)}, None, None),
    "items with a back-pointer": lambda spider, n: ({"item": Parent(n)}, None, None),
    "100 KB numpy arrays": lambda spider, n: ({"item": numpy.arange(n, n + 12_800, dtype=numpy.float64)}, None,
                                              None),
}


class Served:
    \"\"\"Every page served by the crawl itself: no network.\"\"\"

    def __init__(self, crawler):
        pass

    def handles(self, request):
        return True

    async def download_request(self, request, spider):
        return HtmlResponse(request.url, status=200, headers={"Content-Type": "text/html"},
                            body=b"<html><body><p>page</p></body></html>", request=request)


class Fan(Spider):
    name = "fan"
    pages = 0

    def start_requests(self):
        yield Request(ORIGIN + "/page/start", callback=self.fan)

    def fan(self, response):
        carry = CARRY[CARRIED]
        for n in range(COUNT):
            meta, cb_kwargs, callback = carry(self, n)
            yield Request(f"{ORIGIN}/page/{n}", callback=callback or self.page, meta=meta, cb_kwargs=cb_kwargs)

    def page(self, response, item=None):
        Fan.pages += 1

settings = {"LOG_LEVEL": "ERROR"}
if OFFLINE:
    settings["DOWNLOAD_HANDLERS"] = {"http": Served, "https": Served}
process = CrawlerProcess(settings)
crawler = process.crawl(Fan)
started = time.monotonic()
process.start()
print(Fan.pages, time.monotonic() - started, crawler.stats.get("scheduler/enqueued/disk", 0),
      resource.getrusage(resource.RUSAGE_SELF).ru_maxrss // 1024)
"""


def _builds(befores):
    return [("ours", os.pathsep.join(p for p in sys.path if p))] + list(befores)


def _carrying(befores, count, kinds):
    """One handler gives `count` requests, carrying each of `kinds` in turn (the first: "nothing"),
    for each build: a row per kind with the crawl's time to drain them and its peak memory, each
    beside the first kind's."""
    root = tempfile.mkdtemp(prefix="crawl-carrying-")
    work = os.path.join(root, "work")
    os.makedirs(work)
    page = 'location /page/ { return 200 "<html><body><p>page</p></body></html>"; }'
    site = NginxSite(os.path.join(root, "site"), page)
    try:
        with site:
            print(f"{f'{count:,} requests carrying':28s} build      pages   drain  per request  waited on disk   peak  "
                  f"peak/{kinds[0]}  time/{kinds[0]}")
            for build, pythonpath in _builds(befores):
                env = dict(os.environ, PYTHONPATH=pythonpath)
                base = None
                for carried in kinds:
                    code = CARRYING % {"work": work, "origin": site.origin, "count": count, "carried": carried,
                                       "hold": None, "offline": False}
                    out = subprocess.run(["/usr/bin/python3", "-c", code], env=env, capture_output=True, text=True)
                    if out.returncode != 0:
                        print(f"{carried:28s} {build:7s} failed: {out.stderr.strip().splitlines()[-1:]}")
                        continue
                    pages, wall, spilled, peak = out.stdout.split()
                    pages, wall, spilled, peak = int(pages), float(wall), int(spilled), int(peak)
                    if carried == kinds[0]:
                        base = (wall, peak)
                    ratios = (f"{peak / base[1]:10.2f}x  {wall / base[0]:9.2f}x" if base else "")
                    print(f"{carried:28s} {build:7s} {pages:8d} {wall:7.2f}s {wall / pages * 1e6:8.1f} us "
                          f"{spilled:14d} {peak:5d} MiB {ratios}")
    finally:
        shutil.rmtree(root, ignore_errors=True)


def items_benchmark(befores, count=1_000_000):
    """`count` requests each with an item (a dict) of its own in its meta, then without: the crawl's
    peak memory with them beside without."""
    _carrying(befores, count, ("nothing", "items"))


CARRIED_KINDS = ("nothing", "item objects", "own __reduce__ items", "attrs items", "OrderedDicts",
                 "dict subclasses", "SimpleNamespaces", "items in a partial", "items as a lambda's default",
                 "browser marks", "1 KB numpy arrays", "items with a back-pointer")


def carried_benchmark(befores, count=300_000, large_count=10_000):
    """`count` requests carrying nothing, or an item of each kind each, or the browser marks; then
    `large_count` requests carrying nothing or a 100 KB numpy array each: the crawl's drain time and
    peak memory with each beside with nothing."""
    _carrying(befores, count, CARRIED_KINDS)
    _carrying(befores, large_count, ("nothing", "100 KB numpy arrays"))


def _instructions(code, env, out_file):
    """The instructions the child running `code` executes, counted by callgrind (every thread)."""
    run = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out_file}", "/usr/bin/python3",
                          "-c", code], env=env, capture_output=True, text=True)
    if run.returncode != 0:
        raise RuntimeError(run.stderr.strip().splitlines()[-1:])
    with open(out_file) as f:
        totals = [line for line in f if line.startswith(("totals:", "summary:"))]
    os.remove(out_file)
    return int(totals[-1].split()[1]), run.stdout.split()


def instructions_benchmark(befores, count=2_000):
    """The instructions a request costs through the disk queue (the memory hold set to 1 byte, so
    every request waits on disk; pages served by the crawl itself, no network) carrying nothing,
    the browser marks or an item object: crawls of `count` and 2 x `count` requests run under
    callgrind, and the difference over `count`, so the start-up cancels."""
    root = tempfile.mkdtemp(prefix="crawl-instructions-")
    try:
        print(f"instructions a request through the disk queue: ({count * 2:,} requests - {count:,}) / {count:,}")
        for build, pythonpath in _builds(befores):
            env = dict(os.environ, PYTHONPATH=pythonpath)
            base = None
            for carried in ("nothing", "browser marks", "item objects"):
                counted = []
                for n in (count, 2 * count):
                    code = CARRYING % {"work": root, "origin": "http://bench.test", "count": n, "carried": carried,
                                       "hold": 1, "offline": True}
                    try:
                        counted.append(_instructions(code, env, os.path.join(root, "callgrind.out")))
                    except RuntimeError as error:
                        print(f"{carried:14s} {build:7s} {n:6d} requests failed: {error}")
                        break
                if len(counted) < 2:
                    continue
                (small, (pages, _, spilled, _)), (large, (pages2, _, spilled2, _)) = counted
                per = (large - small) / count
                if carried == "nothing":
                    base = per
                beside = f"  {per / base:5.2f}x of nothing" if base else ""
                print(f"{carried:14s} {build:7s} pages={int(pages):6d}/{int(pages2):6d} waited on disk="
                      f"{int(spilled):6d}/{int(spilled2):6d} instructions={small:,}/{large:,} "
                      f"a request={per:12,.0f}{beside}")
    finally:
        shutil.rmtree(root, ignore_errors=True)


FRONTIER = """
import os, sys, time
from orvant._core.platform import crawl as native
os.chdir(%(work)r)
requests, hosts, low = %(requests)d, %(hosts)d, %(low)d
settings = native.EngineSettings()
settings.concurrent_requests = 16
settings.concurrent_per_domain = 8
settings.download_delay = 0
settings.spill_folder = %(work)r
settings.spill_budget = 0
engine = native.Engine(settings)
record = b"r" * 300
engine.set_spill_hook(lambda rid: record)
engine.spilling = True


def rchar():
    with open("/proc/self/io") as f:
        return int(next(line for line in f if line.startswith("rchar:")).split()[1])


def disk_space():
    total = 0
    for fd in os.listdir("/proc/self/fd"):
        try:
            if os.readlink(f"/proc/self/fd/{fd}").startswith(%(work)r):
                total += os.fstat(int(fd)).st_blocks * 512
        except OSError:
            pass
    return total


rid = 0
def submit(url, priority):
    global rid
    rid += 1
    engine.submit(rid, url, external=True, dont_filter=True, priority=priority)
    return len(url) + len(record) + 100  # the least a record on disk takes


started = time.perf_counter()
waiting_low = waiting_busy = 0
for i in range(requests):
    waiting_busy += submit(f"http://h{i %% hosts}.test/p/{i}?q=" + "x" * 40, 0)
    if low and i %% (requests // low) == 0:
        waiting_low += submit(f"http://low.test/p/{i}?q=" + "x" * 40, -1)
queued, read_before = time.perf_counter(), rchar()
done, worst, at_end, busy_left = 0, 0.0, 0.0, requests
while not engine.idle():
    for event in engine.poll(0):
        if event[0] == 2:  # a dispatch
            engine.external_done(event[1], 200, 0.001)
            done += 1
            if low and "low.test" not in event[2]:
                busy_left -= 1
                if busy_left == 0:  # every low-priority request waits, nothing else
                    at_end = disk_space() / waiting_low
            if low and busy_left and done %% 2000 == 0:
                worst = max(worst, disk_space() / (waiting_low + waiting_busy * busy_left / requests))
ended = time.perf_counter()
print(done, queued - started, ended - queued, (rchar() - read_before) / done, worst, at_end)
"""


def frontier_benchmark(befores):
    builds = [("ours", os.pathsep.join(p for p in sys.path if p))] + list(befores)
    root = tempfile.mkdtemp(prefix="crawl-frontier-")
    try:
        for build, pythonpath in builds:
            env = dict(os.environ, PYTHONPATH=pythonpath)
            per = {}
            for hosts in (100, 10_000):
                out = subprocess.run(["/usr/bin/python3", "-c", FRONTIER % {"work": root, "requests": 100_000,
                                                                             "hosts": hosts, "low": 0}],
                                     env=env, capture_output=True, text=True)
                if out.returncode != 0:
                    print(f"frontier {hosts:6d} hosts {build:6s} failed: {out.stderr.strip().splitlines()[-1:]}")
                    continue
                done, queueing, dispatching, read, _, _ = out.stdout.split()
                per[hosts] = float(dispatching) / int(done)
                print(f"frontier {hosts:6d} hosts {build:6s} requests={int(done):7d} queueing={float(queueing):6.2f}s "
                      f"dispatching={float(dispatching):7.2f}s ({per[hosts] * 1e6:7.1f} us a request) "
                      f"read back={float(read):8.0f} bytes a record")
            if len(per) == 2:
                print(f"frontier ratio {build:6s} 10,000 hosts / 100 hosts, time a request: {per[10_000] / per[100]:.2f}x")
            out = subprocess.run(["/usr/bin/python3", "-c", FRONTIER % {"work": root, "requests": 200_000,
                                                                         "hosts": 200, "low": 20_000}],
                                 env=env, capture_output=True, text=True)
            if out.returncode != 0:
                print(f"frontier behind busy {build:6s} failed: {out.stderr.strip().splitlines()[-1:]}")
                continue
            done, _, dispatching, _, worst, at_end = out.stdout.split()
            print(f"frontier behind busy {build:6s} requests={int(done):7d} disk space held / bytes waiting: "
                  f"worst {float(worst):6.2f}x, with only the low-priority ones left {float(at_end):6.2f}x")
    finally:
        shutil.rmtree(root, ignore_errors=True)


def _befores():
    """The --before builds: (label, PYTHONPATH), labelled "before", "before2"... unless given as
    LABEL=PYTHONPATH."""
    found = []
    for i, arg in enumerate(sys.argv[:-1]):
        if arg == "--before":
            value = sys.argv[i + 1]
            label, _, path = value.partition("=") if "=" in value.split(os.pathsep)[0] else ("", "", value)
            found.append((label or ("before" if not found else f"before{len(found) + 1}"), path))
    return found


STREAM_CASES = (("sitemap 50,000", lambda r: SitemapSite(r, 1, 50_000), "/index.xml"),
                ("tree 11,111", lambda r: LinkTree(r, 4), "/tree.xml"))


if __name__ == "__main__":
    if "--frontier" in sys.argv:
        frontier_benchmark(_befores())
    elif "--large" in sys.argv and "--sitemaps" in sys.argv:
        large_benchmark(_befores(), SITEMAP_CASES)
    elif "--large" in sys.argv:
        large_benchmark(_befores())
        shared_benchmark(_befores())
        items_benchmark(_befores())
    elif "--items" in sys.argv:
        items_benchmark(_befores())
    elif "--carried" in sys.argv:
        carried_benchmark(_befores())
    elif "--instructions" in sys.argv:
        instructions_benchmark(_befores())
    elif "--stream" in sys.argv:
        rounds = int(sys.argv[sys.argv.index("--rounds") + 1]) if "--rounds" in sys.argv else 3
        large_benchmark(_befores(), STREAM_CASES, rounds=rounds,
                        settings={"AUTOTHROTTLE_ENABLED": False} if "--no-throttle" in sys.argv else None)
    else:
        crawl_benchmark()
        sitemap_benchmark()
