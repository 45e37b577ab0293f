"""Hostile pages and transfers through the crawl framework, each in a child process under an
address-space limit and a time bound (see hostile_harness)."""

import pytest

from hostile_harness import resident_allowance, run_code, sized


def _repeated_then_distinct(path):
    # 100,000 links to one page, then 10 distinct ones: the repeats take no room from the others.
    path.write_bytes(b'<html><body>' + b'<a href="/">home</a>' * 100_000 +
                     b"".join(b'<a href="/p%d.html">p</a>' % i for i in range(10)) + b"</body></html>")


def _many_distinct(path):
    # 300,000 distinct links: the first ones are kept, the rest dropped with a warning.
    path.write_bytes(b"".join(b'<a href="/p%d.html">page %d</a>' % (i, i) for i in range(300_000)))


def _long_texts(path):
    # 1,000 links each holding 64 KB of text with bad bytes in it: each text kept up to its bound.
    text = ("\u20ac" * 20_000).encode() + b"\xff\xfe" + b"y" * 4_000
    path.write_bytes(b"".join(b'<a href="/t%d.html">' % i + text + b"</a>" for i in range(1_000)))


def _nested_link_elements(path):
    # 20,000 link elements nested in one another (a tag the parser does not close by itself), text
    # in each: every text goes to every open link, so the link text of the page is bounded as a whole.
    path.write_bytes(b"".join(b'<div href="/d%d.html">' % i + b"z" * 2_000 for i in range(20_000)))


_EXTRACT = """
import logging
logging.basicConfig(level=logging.WARNING)
from orvant.platform.crawl import HtmlResponse, LinkExtractor
response = HtmlResponse("http://site.example/", headers={"Content-Type": "text/html; charset=utf-8"},
                        body=open(path, "rb").read())
result = LinkExtractor(tags=%r).extract_links(response)
"""

# (name, page maker, link tags, links expected (None: some), warning expected, address MB, peak MB, seconds)
LINK_CASES = [
    ("repeated_then_distinct", _repeated_then_distinct, ("a", "area"), 11, None, 1024, 200, 30),
    ("many_distinct", _many_distinct, ("a", "area"), None, "past the bound on distinct links", 1536, 500, 60),
    ("long_texts", _long_texts, ("a", "area"), 1_000, "bound on link text", 1536, 500, 60),
    ("nested_link_elements", _nested_link_elements, ("div",), 20_000, "bound on link text", 1536, 500, 60),
]


@pytest.mark.parametrize("name, make, tags, expected, warning, memory_mb, peak_mb, seconds", LINK_CASES,
                         ids=[c[0] for c in LINK_CASES])
def test_hostile_pages_give_their_links_within_bounds(tmp_path, name, make, tags, expected, warning, memory_mb,
                                                      peak_mb, seconds):
    path = tmp_path / f"{name}.html"
    make(path)
    outcome = run_code(_EXTRACT % (tags,), path, memory_mb=memory_mb, seconds=seconds)
    assert outcome.status == "result", f"{outcome.error_type}: {outcome.message}"
    if expected is None:
        assert outcome.result_count > 0
    else:
        assert outcome.result_count == expected
    if warning is None:
        assert "WARNING" not in outcome.stderr
    else:
        assert warning in outcome.stderr
    assert outcome.peak_mb < resident_allowance(peak_mb)


# ---------------------------------------------------------------------------------------------
# Bodies in memory: a page near the size limit costs the caller and the crawl child about the
# page once, and decoded bodies count against the limits as they grow, across all transfers in
# flight (the figures of the field, scaled down).

MB = 1 << 20


class _Files:
    """A stand-in site on 127.0.0.1 serving files: path -> (file, extra headers)."""

    def __init__(self, routes):
        import http.server
        import threading

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                if self.path not in routes:
                    self.send_response(204 if self.path == "/probe" else 404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                path, headers = routes[self.path]
                self.send_response(200)
                for name, value in headers.items():
                    self.send_header(name, value)
                self.send_header("Content-Length", str(path.stat().st_size))
                self.end_headers()
                try:
                    with open(path, "rb") as f:
                        while chunk := f.read(1 << 16):
                            self.wfile.write(chunk)
                except OSError:
                    pass  # a download cancelled by the crawl

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True

            def handle_error(self, request, client_address):
                pass

        self.httpd = Server(("127.0.0.1", 0), Handler)
        self.origin = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def _big_page(path, mb):
    with open(path, "wb") as f:
        f.write(b"<html><body><p>")
        for _ in range(mb):
            f.write(b"page text " * (MB // 10) + b"\xc3\xa9" * 2)
        f.write(b"</p></body></html>")


def _gzip_bomb(path, mb):
    import zlib

    packer = zlib.compressobj(9, zlib.DEFLATED, 31)
    with open(path, "wb") as f:
        for _ in range(mb):
            f.write(packer.compress(b"<p>" + b"a" * (MB - 3)))
        f.write(packer.flush())


_DOWNLOAD = """
import logging, os
logging.basicConfig(level=logging.WARNING)
from orvant.downloader.html.scraper.web_scraper_executor import WebScraperExecutor
from orvant.downloader.html.html_downloader import HTMLDownloader
WebScraperExecutor.PROBE_URL = %(origin)r + "/probe"
out = os.path.join(os.path.dirname(path), "out")
os.makedirs(out, exist_ok=True)
downloader = HTMLDownloader(custom_settings={"DOWNLOAD_MAXSIZE": %(maxsize)d, "LOG_LEVEL": "WARNING", **%(settings)r})
%(call)s
result = [(name, os.path.getsize(os.path.join(out, name))) for name in sorted(os.listdir(out))]
"""


def test_a_page_near_the_size_limit_costs_about_the_page_once(tmp_path):
    page = tmp_path / "page.html"
    _big_page(page, 96)
    site = _Files({"/page.html": (page, {"Content-Type": "text/html; charset=utf-8"})})
    try:
        code = _DOWNLOAD % {"origin": site.origin, "maxsize": 128 * MB, "settings": {},
                            "call": f"downloader.download({site.origin + '/page.html'!r}, out)"}
        outcome = run_code(code, page, memory_mb=900, seconds=120)
    finally:
        site.stop()
    assert outcome.status == "result", f"{outcome.error_type}: {outcome.message}"
    assert outcome.result_count == 1
    # the caller: the page once (the body read from the child), the page file written from it
    assert outcome.peak_mb < resident_allowance(96 + 100)


@pytest.mark.parametrize("how", ["pages", "sitemaps"])
def test_gzip_bombs_fetched_at_once_stay_within_the_size_limit_together(tmp_path, how):
    bomb = tmp_path / "bomb.gz"
    _gzip_bomb(bomb, 100)  # 100 MB once decoded, past the 48 MB limit
    gzipped = {"Content-Type": "text/html", "Content-Encoding": "gzip"}
    routes = {f"/b{i}.html": (bomb, gzipped) for i in range(8)}
    index = tmp_path / "index.xml"
    site = _Files(routes)
    locations = "".join(f"<sitemap><loc>{site.origin}/b{i}.html</loc></sitemap>" for i in range(8))
    index.write_text('<?xml version="1.0" encoding="UTF-8"?>\n<sitemapindex '
                     f'xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">{locations}</sitemapindex>')
    routes["/index.xml"] = (index, {"Content-Type": "application/xml"})
    if how == "pages":
        call = f"downloader.download_from_multiple_urls({[site.origin + p for p in routes if p != '/index.xml']!r}, out)"
    else:
        # the sitemaps of an index fetched all at once (the throttle would take them one by one)
        call = f"downloader.download_sitemap({site.origin + '/index.xml'!r}, out)"
    settings = {"AUTOTHROTTLE_ENABLED": False}
    try:
        code = _DOWNLOAD % {"origin": site.origin, "maxsize": 48 * MB, "settings": settings, "call": call}
        # Eight bodies of 48 MB at once would pass the address limit.
        outcome = run_code(code, bomb, memory_mb=600, seconds=120)
    finally:
        site.stop()
    assert outcome.status == "result", f"{outcome.error_type}: {outcome.message}"
    assert "Cancelling download of" in outcome.stderr


_CHILD_PEAK = """
from orvant.downloader.html.scraper.web_scraper_executor import WebScraperExecutor

def _status(field):
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) // 1024 for line in status if line.startswith(field + ":"))

_crawl = WebScraperExecutor._create_crawl_process

def _measured(self, spider, kwargs):
    # in the crawl child: its resident memory at the start, and its peak once the pairs are sent
    start = _status("VmRSS")
    _crawl(self, spider, kwargs)
    with open(path + ".child", "w") as f:
        f.write("%d %d" % (start, _status("VmHWM")))

WebScraperExecutor._create_crawl_process = _measured
"""


def test_a_large_page_costs_the_crawl_child_about_the_page_once(tmp_path):
    # From the engine to the pipe the body is one object: no copy made to attach its charset,
    # none made to send it.
    page = tmp_path / "page.html"
    _big_page(page, 150)
    site = _Files({"/page.html": (page, {"Content-Type": "text/html; charset=utf-8"})})
    try:
        code = _CHILD_PEAK + _DOWNLOAD % {"origin": site.origin, "maxsize": 200 * MB, "settings": {},
                                          "call": f"downloader.download({site.origin + '/page.html'!r}, out)"}
        outcome = run_code(code, page, memory_mb=1200, seconds=120)
    finally:
        site.stop()
    assert outcome.status == "result", f"{outcome.error_type}: {outcome.message}"
    assert outcome.result_count == 1
    start, peak = map(int, (tmp_path / "page.html.child").read_text().split())
    assert peak - start < resident_allowance(150 + 60), (start, peak)


# ---------------------------------------------------------------------------------------------
# A sitemap index of sitemap indexes, each of them listing as many indexes again: the requests the
# spider gives are drawn as the crawl has room for them, and those past its bound are counted and
# logged; memory stays bounded until the crawl ends.


class _Indexes:
    """A stand-in on 127.0.0.1 where every path ending in .xml is a sitemap index of `fanout`
    sitemaps, each location `pad` characters longer than it need be (generated as asked, never
    twice the same location)."""

    def __init__(self, fanout, pad):
        import http.server
        import itertools
        import threading

        numbers = itertools.count()

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                if not self.path.endswith(".xml"):
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                tail = "p" * pad + ".xml"
                body = ('<?xml version="1.0" encoding="UTF-8"?>\n<sitemapindex '
                        'xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">' +
                        "".join(f"<sitemap><loc>{self.server.origin}/{next(numbers)}{tail}</loc></sitemap>"
                                for _ in range(fanout)) + "</sitemapindex>").encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/xml")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                try:
                    self.wfile.write(body)
                except OSError:
                    pass  # the crawl closed before it took the whole index

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True

            def handle_error(self, request, client_address):
                pass

        self.httpd = Server(("127.0.0.1", 0), Handler)
        self.origin = self.httpd.origin = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


_INDEXES = """
import logging, os
logging.basicConfig(level=logging.WARNING)
from orvant.platform.crawl import CrawlerProcess, SitemapSpider
import orvant.platform.crawl.crawler as crawler_module
crawler_module.MAX_HELD_REQUEST_BYTES //= %(divisor)d

class Indexes(SitemapSpider):
    name = "indexes"
    sitemap_urls = [%(origin)r + "/index.xml"]

os.chdir(%(folder)r)
process = CrawlerProcess({"LOG_ENABLED": False, "CLOSESPIDER_PAGECOUNT": %(pages)d,
                          "SCHEDULER_DISK_MAXSIZE": %(budget)d})
crawler = process.crawl(Indexes)
process.start()
stats = crawler.stats
assert stats["scheduler/enqueued/disk"] > 0 and stats["scheduler/refused/disk"] > 0, stats
assert len(crawler.failures) > 0
assert os.listdir(%(folder)r) == []
result = [crawler.stats["finish_reason"]] * crawler.stats["response_received_count"]
"""


def test_an_index_of_indexes_is_crawled_in_bounded_memory_and_disk_and_says_what_it_left_out(tmp_path):
    # 150 indexes of 2,000 locations of 1.5 KB each: 300,000 requests, 450 MB of URLs, of which
    # the memory holds 64 MB and the disk queue at most its budget. Under the sanitizers a quarter
    # of each: the indexes, the memory held and the disk budget.
    site = _Indexes(2_000, 1_500)
    folder = tmp_path / "work"
    folder.mkdir()
    pages = sized(150)
    try:
        code = _INDEXES % {"origin": site.origin, "pages": pages, "folder": str(folder), "budget": sized(64 << 20),
                           "divisor": 64 // sized(64)}
        outcome = run_code(code, tmp_path, memory_mb=1536, seconds=300)
    finally:
        site.stop()
    assert outcome.status == "result", f"{outcome.error_type}: {outcome.message}"
    assert outcome.result_count >= pages
    assert "requests were not crawled: the crawl's disk queue holds its budget" in outcome.stderr
    # the requests held and the outputs that wait, not the 450 MB of URLs the indexes list
    assert outcome.peak_mb < resident_allowance(500)


_SITEMAP = """
from orvant.platform.crawl import Sitemap
result = [entry["loc"] for entry in Sitemap(open(path, "rb").read())]
assert result == ["http://g.example/ab", "http://g.example/2"], [loc[:40] for loc in result]
"""


def _sitemap(subset, references, codec="utf-8"):
    return (f'<?xml version="1.0" encoding="{codec.upper()}"?><!DOCTYPE urlset [{subset}]><urlset><url>'
            f'<loc>http://g.example/a{references}b</loc></url><url><loc>http://g.example/2</loc></url>'
            "</urlset>").encode(codec)


_LARGE_ENTITY = '<!ENTITY e "' + "y" * 100_000 + '">'
# A 100 KB entity referenced 1.25 million times in one location (3.9 MB in UTF-8): expanded, the
# location would run to 125 GB. And a subset of 600,000 declarations (11 MB).
SITEMAP_CASES = {
    "large entity referenced": lambda: _sitemap(_LARGE_ENTITY, "&e;" * 1_250_000),
    "large entity referenced, utf-16": lambda: _sitemap(_LARGE_ENTITY, "&e;" * 600_000, "utf-16"),
    "many declarations": lambda: _sitemap("".join(f'<!ENTITY e{i} "">' for i in range(600_000)), "&e1;&e2;"),
}


@pytest.mark.parametrize("name", SITEMAP_CASES)
def test_a_sitemap_declaring_entities_is_read_in_bounded_time_with_its_references_left_out(tmp_path, name):
    path = tmp_path / "sitemap.xml"
    path.write_bytes(SITEMAP_CASES[name]())
    outcome = run_code(_SITEMAP, path, memory_mb=1024, seconds=20)
    assert outcome.status == "result", f"{outcome.error_type}: {outcome.message}"
    assert outcome.result_count == 2
    assert outcome.peak_mb < resident_allowance(300)
