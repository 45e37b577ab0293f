"""Ordinary crawls larger than the crawl's memory hold come out whole: a sitemap index of 100,000
pages read through the downloader, a link tree of 111,111 pages whose handlers are generators,
and 100,000 requests the spider changes after it yields them."""

import os

from orvant.downloader.html.html_downloader import HTMLDownloader
from orvant.platform.crawl import CrawlSpider, LinkExtractor, Request, Rule, Spider
from tests.platform.crawl.helpers import run
from tests.platform.crawl.nginx_site import LinkTree, NginxSite, SitemapSite

SETTINGS = {"LOG_LEVEL": "WARNING", "CONNECTIVITY_PROBE_URL": ""}


def test_every_page_of_a_sitemap_index_of_100000_pages_is_listed(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    out = tmp_path / "out"
    out.mkdir()
    with SitemapSite(tmp_path / "site", sitemaps=2, per_sitemap=50_000) as site:
        HTMLDownloader(is_follow_page=True, custom_settings=SETTINGS).download_sitemap_links(
            [site.url("/index.xml")], str(out))
        expected = site.page_urls()
    (links_file,) = out.iterdir()
    links = links_file.read_text().split("\n")
    assert len(links) == len(expected)
    assert set(links) == expected
    assert sorted(os.listdir(tmp_path)) == ["out", "site"]  # the crawl's disk queue is gone


GATHERED = {}


class Tree(CrawlSpider):
    """Every page gathered into one dict its requests carry in cb_kwargs; half-way through, ten
    requests of a higher priority, which must go before the frontier's backlog."""

    name = "tree"
    rules = (Rule(LinkExtractor(), callback="page", follow=True, cb_kwargs={"into": GATHERED}),)
    URGENT_AT = 50_000

    def __init__(self, *a, **kw):
        super().__init__(*a, **kw)
        self.pages = set()
        self.urgent = []

    def parse_start_url(self, response):
        self.pages.add(response.url)
        yield from ()

    def page(self, response, into):
        self.pages.add(response.url)
        into[response.url] = len(self.pages)
        if len(self.pages) == self.URGENT_AT:
            for i in range(10):
                yield Request(response.url, dont_filter=True, priority=10, callback=self.hurry, cb_kwargs={"at": i})

    def hurry(self, response, at):
        self.urgent.append(len(self.pages) - self.URGENT_AT)


def test_every_page_of_a_link_tree_of_111111_pages_is_crawled(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    GATHERED.clear()
    with LinkTree(tmp_path / "site", depth=5) as site:
        crawler = run(Tree, SETTINGS, start_urls=[site.url("/t/")])
    assert len(crawler.spider.pages) == site.pages
    assert crawler.stats["finish_reason"] == "finished"
    # the frontier outgrew the memory hold: the test went through the disk queue, and the pages
    # whose requests waited there reached the dict their requests carried, not a copy of it
    assert crawler.stats["scheduler/enqueued/disk"] > 0
    assert len(GATHERED) == site.pages - 1
    # the urgent requests went before the backlog, on disk or in memory, at once
    assert len(crawler.spider.urgent) == 10
    assert max(crawler.spider.urgent) < 100
    assert os.listdir(tmp_path) == ["site"]


class Noted(Spider):
    """One page whose handler gives 100,000 requests, each given a note in its meta after it is
    yielded; every tenth one the spider keeps."""

    name = "noted"
    COUNT = 100_000

    def __init__(self, origin, *a, **kw):
        super().__init__(*a, **kw)
        self.origin = origin
        self.kept = []
        self.noted = 0
        self.same = 0

    def start_requests(self):
        yield Request(self.origin + "/page/start", callback=self.fan)

    def fan(self, response):
        for n in range(self.COUNT):
            request = Request(f"{self.origin}/page/{n}", callback=self.page, cb_kwargs={"n": n})
            if n % 10 == 0:
                self.kept.append(request)
            yield request
            request.meta["note"] = n

    def page(self, response, n):
        self.noted += response.meta.get("note") == n
        if n % 10 == 0:
            self.same += response.request is self.kept[n // 10]


def test_requests_changed_after_they_are_yielded_keep_the_change_whatever_waits_on_disk(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    locations = 'location /page/ { return 200 "<html><body><p>page</p></body></html>"; }'
    with NginxSite(tmp_path / "site", locations) as site:
        crawler = run(Noted, SETTINGS, origin=site.origin)
    assert crawler.stats["finish_reason"] == "finished"
    assert crawler.stats["scheduler/enqueued/disk"] > 0
    assert crawler.spider.noted == Noted.COUNT
    assert crawler.spider.same == Noted.COUNT // 10
    assert os.listdir(tmp_path) == ["site"]
