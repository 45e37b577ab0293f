"""The page scrape and link-following spiders on the loopback site."""

import logging

import pytest

import orvant.downloader.html.scraper.scraper.spiders as spiders
from orvant.downloader.html.scraper.scraper.spiders import CrawlBaseSpider, ScrapeSpider
from orvant.platform.crawl import CrawlerProcess

# Page requests carry the browser marks; these crawls take the plain HTTP path instead.
PLAIN = {"DOWNLOAD_HANDLERS": {"http": "orvant.platform.crawl.handlers.HTTPDownloadHandler",
                               "https": "orvant.platform.crawl.handlers.HTTPDownloadHandler"},
         "LOG_LEVEL": "WARNING"}


def crawl(spidercls, **options):
    process = CrawlerProcess()
    crawler = process.crawl(spidercls, **options)
    process.start()
    return crawler


def content_pages(site):
    """(path, content type header or None, reported as body?)"""
    cases = [("/html-charset", "text/html; charset=utf-8", True), ("/upper", "TEXT/HTML", False),
             ("/xhtml", "application/xhtml+xml", False), ("/pdf", "application/pdf", False),
             ("/none", None, False), ("/empty", "text/html", False)]
    for path, ctype, _ in cases:
        body = b"" if path == "/empty" else b"<html><body>" + path.encode() + b"</body></html>"
        site.httpd.pages[path] = (200, {"Content-Type": ctype} if ctype else {}, body)
    return cases


def test_scrape_spider_reports_by_content_type(site, reports):
    cases = content_pages(site)
    crawl(ScrapeSpider, start_urls=[site.url(p) for p, _, _ in cases], callback=reports,
          custom_settings={"LOG_LEVEL": "WARNING"})
    got = dict(reports.got)
    assert set(got) == {site.url(p) for p, _, _ in cases}
    for path, _, as_body in cases:
        body = site.httpd.pages[path][2]
        assert got[site.url(path)] == (body if as_body else b"")


def test_scrape_spider_reports_the_decoding_error_of_a_bad_content_type(site, reports, caplog):
    site.httpd.pages["/bad"] = (200, {"Content-Type": "text/html; charset=\udcff".encode("utf-8", "surrogateescape")
                                      .decode("latin-1")}, b"<html></html>")
    with caplog.at_level(logging.ERROR):
        crawl(ScrapeSpider, start_urls=[site.url("/bad")], callback=reports)
    (url, item), = reports.got
    assert isinstance(item, UnicodeDecodeError)
    assert f"Error parsing response: {item}" in caplog.messages


def test_scrape_spider_reports_the_final_url_and_nothing_for_failures(site, reports):
    crawl(ScrapeSpider, start_urls=[site.url("/redirect?to=/final.html"), site.url("/missing.html")],
          callback=reports, custom_settings={"LOG_LEVEL": "WARNING", "RETRY_TIMES": 0})
    assert [u for u, _ in reports.got] == [site.url("/final.html")]


def test_scrape_spider_does_not_report_a_500_after_its_retries(site, reports):
    crawl(ScrapeSpider, start_urls=[site.url("/error.html"), site.url("/page3.html")], callback=reports,
          custom_settings={"LOG_LEVEL": "CRITICAL"})
    assert site.hits("/error.html") == ScrapeSpider.custom_settings["RETRY_TIMES"] + 1
    assert [u for u, _ in reports.got] == [site.url("/page3.html")]


def test_scrape_spider_options():
    a, b = ScrapeSpider(), ScrapeSpider()
    assert a.start_urls == [] and a.start_urls is not b.start_urls
    assert a.allowed_domains == [] and a.allowed_domains is not b.allowed_domains
    assert a.callback is None and a.removed_components is None
    s = ScrapeSpider(allowed_domains="example.org", start_urls=None, spider_type="x")
    assert s.allowed_domains == "example.org"
    assert s.start_urls is None
    assert s.spider_type == "x"


@pytest.mark.parametrize("option,expected", [({"CONCURRENT_REQUESTS": 8}, 8), ({}, 100), (None, 100)])
def test_custom_settings_option_applies_at_spider_priority(site, option, expected):
    kwargs = {} if option is None else {"custom_settings": {**option, "LOG_LEVEL": "WARNING"}}
    crawler = crawl(ScrapeSpider, start_urls=[], callback=lambda u, i: None, **kwargs)
    assert crawler.settings.getint("CONCURRENT_REQUESTS") == expected


def test_custom_settings_option_that_is_not_a_mapping_stops_the_crawl(site):
    with pytest.raises(AttributeError):
        crawl(ScrapeSpider, start_urls=[site.url("/page1.html")], custom_settings=None)
    assert site.hits("/page1.html") == 0


def test_link_spider_reports_followed_pages_not_start_pages(site, outside, reports):
    crawl(CrawlBaseSpider, start_urls=[site.url("/index.html")], callback=reports, custom_settings=PLAIN)
    got = dict(reports.got)
    assert got[site.url("/page1.html")] == site.httpd.pages["/page1.html"][2]
    assert got[site.url("/final.html")] == site.httpd.pages["/final.html"][2]  # under the final URL
    assert got[site.url("/notes.txt")] == b""
    assert outside.url("/outside2.html") in got
    assert site.url("/redirect?to=/final.html") not in got
    # the start page is not reported, not even when page1 links back to it (already requested)
    assert site.url("/index.html") not in got
    assert site.hits("/index.html") == 1


def test_link_spider_start_page_without_links_reports_nothing(site, reports):
    crawl(CrawlBaseSpider, start_urls=[site.url("/page3.html")], callback=reports, custom_settings=PLAIN)
    assert reports.got == []
    assert site.hits("/page3.html") == 1


def test_link_spider_reports_a_raising_callback_twice(site, caplog):
    calls = []

    def callback(url, item):
        calls.append((url, item))
        if isinstance(item, bytes) and url.endswith("/page3.html"):
            raise ValueError("refused")

    site.httpd.pages["/start"] = (200, {"Content-Type": "text/html"}, b'<a href="/page3.html">3</a>')
    with caplog.at_level(logging.ERROR):
        crawl(CrawlBaseSpider, start_urls=[site.url("/start")], callback=callback, custom_settings=PLAIN)
    assert [u for u, _ in calls] == [site.url("/page3.html")] * 2
    assert isinstance(calls[1][1], ValueError)
    assert "Failed to parse web: refused" in caplog.messages


def test_link_spider_allowed_domains(site, outside, reports):
    crawl(CrawlBaseSpider, start_urls=[site.url("/index.html")], callback=reports, custom_settings=PLAIN,
          allowed_domains=["127.0.0.1"])
    assert outside.state.hits == {}


def test_link_spider_requests_carry_browser_marks_and_the_errback(site):
    spider = CrawlBaseSpider(start_urls=["http://a.example/", "http://b.example/"])
    first, second = spider.start_requests()
    assert [first.url, second.url] == ["http://a.example/", "http://b.example/"]
    for request in (first, second):
        assert list(request.meta) == ["playwright", "playwright_page_methods"]
        (method,) = request.meta["playwright_page_methods"]
        assert (method.method, method.args) == ("wait_for_timeout", (5000,))
        assert request.errback == spider.errback and request.callback is None
    assert first.meta["playwright_page_methods"] is not second.meta["playwright_page_methods"]


def test_subclass_overrides_reach_the_rule(site):
    seen = []

    class Mine(CrawlBaseSpider):
        async def parse_web(self, response):
            seen.append(response.url)

    site.httpd.pages["/start"] = (200, {"Content-Type": "text/html"}, b'<a href="/page3.html">3</a>')
    crawl(Mine, start_urls=[site.url("/start")], callback=None, custom_settings=PLAIN)
    assert seen == [site.url("/page3.html")]


def test_package_exports_follow_the_fixed_order():
    order = ["ScrapeSpider", "PlaywrightScrapeSpider", "ZyteScrapeSpider", "CrawlBaseSpider",
             "CrawlSitemapSpider", "CrawlSitemapLinkSpider", "CrawlPDFSpider"]
    assert spiders.__all__ == [n for n in order if hasattr(spiders, n)]
    assert {"ScrapeSpider", "CrawlBaseSpider", "CrawlSitemapSpider", "CrawlSitemapLinkSpider"} <= set(spiders.__all__)


def test_class_settings_are_the_parts_sets():
    base = ["LOG_LEVEL", "SCHEDULER_PRIORITY_QUEUE", "CONCURRENT_REQUESTS", "DNS_TIMEOUT", "RETRY_TIMES",
            "REQUEST_FINGERPRINTER_IMPLEMENTATION", "FEED_EXPORT_ENCODING", "FILE_DIRECTORY_NAME"]
    assert list(ScrapeSpider.custom_settings) == base
    crawl_keys = ["LOG_LEVEL", "DOWNLOAD_HANDLERS", "PLAYWRIGHT_LAUNCH_OPTIONS", "TWISTED_REACTOR",
                  "PLAYWRIGHT_MAX_PAGES_PER_CONTEXT", "PLAYWRIGHT_DEFAULT_NAVIGATION_TIMEOUT",
                  "SCHEDULER_PRIORITY_QUEUE", "CONCURRENT_REQUESTS", "DNS_TIMEOUT", "RETRY_TIMES",
                  "REQUEST_FINGERPRINTER_IMPLEMENTATION", "FEED_EXPORT_ENCODING", "FILE_DIRECTORY_NAME",
                  "DOWNLOAD_TIMEOUT"]
    assert list(CrawlBaseSpider.custom_settings) == crawl_keys
    s = CrawlBaseSpider.custom_settings
    assert s["PLAYWRIGHT_MAX_PAGES_PER_CONTEXT"] == 8 and s["DOWNLOAD_TIMEOUT"] == 180
    assert s["REQUEST_FINGERPRINTER_IMPLEMENTATION"] == "2.7"
    assert ScrapeSpider.custom_settings["CONCURRENT_REQUESTS"] == 100
