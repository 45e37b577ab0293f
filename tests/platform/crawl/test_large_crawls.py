"""Ordinary crawls larger than the crawl's memory hold come out whole: a sitemap index of 100,000
pages read through the downloader, and a link tree of 111,111 pages whose handlers are
generators."""

import os

from orvant.downloader.html.html_downloader import HTMLDownloader
from orvant.platform.crawl import CrawlSpider, LinkExtractor, Rule
from tests.platform.crawl.helpers import run
from tests.platform.crawl.nginx_site import LinkTree, SitemapSite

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


class Tree(CrawlSpider):
    name = "tree"
    rules = (Rule(LinkExtractor(), callback="page", follow=True),)

    def __init__(self, *a, **kw):
        super().__init__(*a, **kw)
        self.pages = set()

    def parse_start_url(self, response):
        self.pages.add(response.url)
        yield from ()

    def page(self, response):
        self.pages.add(response.url)
        yield from ()


def test_every_page_of_a_link_tree_of_111111_pages_is_crawled(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    with LinkTree(tmp_path / "site", depth=5) as site:
        crawler = run(Tree, SETTINGS, start_urls=[site.url("/t/")])
    assert len(crawler.spider.pages) == site.pages
    assert crawler.stats["finish_reason"] == "finished"
    # the frontier outgrew the memory hold: the test went through the disk queue
    assert crawler.stats["scheduler/enqueued/disk"] > 0
    assert os.listdir(tmp_path) == ["site"]
