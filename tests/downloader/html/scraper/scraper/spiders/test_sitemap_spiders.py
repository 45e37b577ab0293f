"""The sitemap and sitemap link spiders on the loopback site."""

import logging

import pytest

from orvant.downloader.html.scraper.scraper.spiders import CrawlSitemapLinkSpider, CrawlSitemapSpider
from orvant.platform.crawl import CrawlerProcess

_PLAIN_HANDLER = "orvant.platform.crawl.handlers.HTTPDownloadHandler"
# Plain downloads instead of the browser, and no slow start of the adaptive throttle.
FAST = {"DOWNLOAD_HANDLERS": {"http": _PLAIN_HANDLER, "https": _PLAIN_HANDLER},
        "AUTOTHROTTLE_START_DELAY": 0, "LOG_LEVEL": "WARNING"}


def crawl(spidercls, **options):
    options.setdefault("custom_settings", FAST)
    process = CrawlerProcess()
    crawler = process.crawl(spidercls, **options)
    process.start()
    return crawler


def test_sitemap_spider_walks_robots_index_and_urlsets_and_obeys_robots(site, reports):
    crawl(CrawlSitemapSpider, sitemap_urls=[site.url("/robots.txt")], callback=reports)
    got = dict(reports.got)
    assert set(got) == {site.url(p) for p in ("/page1.html", "/page2.html", "/page3.html", "/final.html")}
    assert got[site.url("/page1.html")] == site.httpd.pages["/page1.html"][2]
    assert site.hits("/private/secret.html") == 0  # Disallowed by robots.txt
    assert site.hits("/page1.html") == 1  # listed twice, fetched once
    assert site.hits("/sitemap2.xml.gz") == 1


def test_sitemap_spider_page_requests_carry_browser_marks(site):
    spider = CrawlSitemapSpider(sitemap_urls=[site.url("/sitemap1.xml")])
    from orvant.platform.crawl import Sitemap

    requests = list(spider._parse_urlset(iter(Sitemap(site.httpd.pages["/sitemap1.xml"][2]))))
    assert [r.url for r in requests] == [site.url(p) for p in ("/page1.html", "/private/secret.html",
                                                                 "/page2.html", "/page1.html")]
    assert all(list(r.meta) == ["playwright", "playwright_page_methods"] for r in requests)
    assert requests[0].meta["playwright_page_methods"] is not requests[1].meta["playwright_page_methods"]


def test_invalid_sitemap_gives_one_warning(site, reports, caplog):
    with caplog.at_level(logging.WARNING):
        crawl(CrawlSitemapSpider, sitemap_urls=[site.url("/not_a_sitemap")], callback=reports)
    assert reports.got == []
    warnings = [r for r in caplog.records if r.getMessage().startswith("Ignoring invalid sitemap")]
    assert [w.getMessage() for w in warnings] == [f"Ignoring invalid sitemap: <200 {site.url('/not_a_sitemap')}>"]
    assert isinstance(warnings[0].spider, CrawlSitemapSpider)


def test_sitemap_spider_options():
    assert CrawlSitemapSpider(allowed_domains="a.example").allowed_domains == ["a.example"]
    assert CrawlSitemapSpider(allowed_domains=("a", "b")).allowed_domains == ("a", "b")
    s = CrawlSitemapSpider()
    assert (s.sitemap_urls, s.allowed_domains, s.callback, s.is_follow_page) == ([], [], None, False)
    assert s.sitemap_urls is not CrawlSitemapSpider().sitemap_urls


def test_sitemap_spider_follow_mode_follows_absolute_links_only(site, outside, reports):
    site.httpd.pages["/links.html"] = (200, {"Content-Type": "text/html"}, (
        f'<a href="{site.url("/page3.html")}">abs</a><a href="/page2.html">rel</a>'
        f'<a href="//127.0.0.1:{site.port}/final.html">proto</a><a href="mailto:a@b.c">m</a>').encode())
    site.httpd.pages["/one.xml"] = (200, {"Content-Type": "application/xml"},
                                    f"<urlset><url><loc>{site.url('/links.html')}</loc></url></urlset>".encode())
    crawl(CrawlSitemapSpider, sitemap_urls=[site.url("/one.xml")], callback=reports, is_follow_page=True)
    assert [u for u, _ in reports.got] == [site.url("/links.html"), site.url("/page3.html")]
    assert site.hits("/page2.html") == 0 and site.hits("/final.html") == 0


def test_link_spider_lists_locations_in_order_without_fetching_them(site, reports):
    crawl(CrawlSitemapLinkSpider, sitemap_urls=[site.url("/sitemap1.xml")], callback=reports)
    assert reports.got == [(site.url(p), "link") for p in ("/page1.html", "/private/secret.html", "/page2.html",
                                                           "/page1.html")]
    assert site.hits("/page1.html") == 0 and site.hits("/robots.txt") == 0


def test_link_spider_follows_indexes_and_robots_and_lists_alternates(site, reports):
    class WithAlternates(CrawlSitemapLinkSpider):
        sitemap_alternate_links = True

    crawl(WithAlternates, sitemap_urls=[site.url("/robots.txt")], callback=reports)
    urls = [u for u, _ in reports.got]
    first = [site.url(p) for p in ("/page1.html", "/page1-de.html", "/private/secret.html", "/page2.html",
                                   "/page1.html")]
    second = [site.url(p) for p in ("/page3.html", "/redirect?to=/final.html")]
    assert urls in (first + second, second + first)  # sitemap after sitemap, in the order they arrive
    assert site.hits("/sitemap_index.xml") == 1


def test_link_spider_follow_mode_ignores_robots_and_reports_final_urls(site, reports):
    site.httpd.pages["/mixed.xml"] = (200, {"Content-Type": "application/xml"}, (
        "<urlset>" + "".join(f"<url><loc>{site.url(p)}</loc></url>" for p in
                             ("/private/secret.html", "/redirect?to=/page3.html", "/page3.html")) + "</urlset>"
    ).encode())
    crawl(CrawlSitemapLinkSpider, sitemap_urls=[site.url("/mixed.xml")], callback=reports, is_follow_page=True)
    assert sorted(reports.got) == sorted([(site.url("/private/secret.html"), b"link"),
                                          (site.url("/page3.html"), b"link")])
    assert site.hits("/page3.html") == 1  # the redirect's target was already requested


def test_link_spider_follow_mode_respects_allowed_domains(site, outside, reports):
    site.httpd.pages["/out.xml"] = (200, {"Content-Type": "application/xml"}, (
        f"<urlset><url><loc>{site.url('/index.html')}</loc></url></urlset>").encode())
    crawl(CrawlSitemapLinkSpider, sitemap_urls=[site.url("/out.xml")], callback=reports, is_follow_page=True,
          allowed_domains=["127.0.0.1"])
    assert outside.state.hits == {}
    assert (site.url("/page2.html"), b"link") in reports.got


class _NoPages(CrawlSitemapSpider):
    """Requests none of the pages its sitemaps list."""

    sitemap_rules = [("^nothing$", "parse")]


@pytest.mark.parametrize("spidercls", [_NoPages, CrawlSitemapLinkSpider])
def test_entries_past_the_cap_are_named_in_a_warning(site, reports, caplog, spidercls):
    n = 50_004
    site.httpd.pages["/big.xml"] = (200, {"Content-Type": "application/xml"}, (
        "<urlset>" + "".join(f"<url><loc>http://x.example/{i}</loc></url>" for i in range(n)) + "</urlset>").encode())
    with caplog.at_level(logging.WARNING):
        crawl(spidercls, sitemap_urls=[site.url("/big.xml"), site.url("/sitemap1.xml")], callback=reports)
    warnings = [r for r in caplog.records if r.levelno == logging.WARNING]
    assert [w.getMessage() for w in warnings] == [
        f"Sitemap {site.url('/big.xml')} lists 4 entries past the first 50000; they were left out"]
    assert isinstance(warnings[0].spider, spidercls)
    if spidercls is CrawlSitemapLinkSpider:
        listed = [u for u, _ in reports.got if u.startswith("http://x.example/")]
        assert listed == [f"http://x.example/{i}" for i in range(50_000)]


def test_link_spider_lists_every_location_of_a_sitemap_cut_short(site, reports, caplog):
    whole = "".join(f"<url><loc>{site.url(f'/p{i}.html')}</loc></url>" for i in range(3))
    cuts = {"/cut-after.xml": whole + "<url><loc>", "/cut-inside.xml": whole + f"<url><loc>{site.url('/p3.html')}",
            "/spaced.xml": "\n  " + '<?xml version="1.0" encoding="UTF-8"?>' + whole + "</urlset>"}
    for path, tail in cuts.items():
        body = tail if path == "/spaced.xml" else "<urlset>" + tail
        if path == "/spaced.xml":
            body = body.replace("?>", "?><urlset>", 1)
        site.httpd.pages[path] = (200, {"Content-Type": "application/xml"}, body.encode())
    expected = {"/cut-after.xml": 3, "/cut-inside.xml": 4, "/spaced.xml": 3}
    for path, count in expected.items():
        reports.got.clear()
        caplog.clear()
        with caplog.at_level(logging.WARNING):
            crawl(CrawlSitemapLinkSpider, sitemap_urls=[site.url(path)], callback=reports)
        assert reports.got == [(site.url(f"/p{i}.html"), "link") for i in range(count)], path
        warnings = [r.getMessage() for r in caplog.records if r.levelno >= logging.WARNING]
        if path == "/spaced.xml":
            assert warnings == []
        else:  # the cut is named
            [warning] = warnings
            assert warning.startswith(f"Sitemap {site.url(path)} is not well-formed (line 1: ")


def test_link_spider_error_report(site, caplog):
    calls = []

    def callback(url, item):
        calls.append((url, item))
        if item == b"link":
            raise KeyError("full")

    site.httpd.pages["/p.xml"] = (200, {"Content-Type": "application/xml"},
                                  f"<urlset><url><loc>{site.url('/page3.html')}</loc></url></urlset>".encode())
    with caplog.at_level(logging.ERROR):
        crawl(CrawlSitemapLinkSpider, sitemap_urls=[site.url("/p.xml")], callback=callback, is_follow_page=True)
    assert calls == [(site.url("/page3.html"), b"link"), (site.url("/page3.html"), b"error link")]
    assert caplog.messages[:2] == [f"Failed to parse: {site.url('/page3.html')}", "Failed to parse: 'full'"]


@pytest.mark.parametrize("options,level", [
    ({"LOG_LEVEL": "ERROR", "custom_settings": {**FAST, "LOG_LEVEL": "DEBUG"}}, "ERROR"),
    ({"custom_settings": {**FAST, "LOG_LEVEL": "DEBUG"}}, "DEBUG"),
    ({"custom_settings": {k: v for k, v in FAST.items() if k != "LOG_LEVEL"}}, "INFO"),
    ({"LOG_LEVEL": None, "custom_settings": FAST}, None),
])
def test_link_spider_log_level_option_wins(site, options, level):
    crawler = crawl(CrawlSitemapLinkSpider, sitemap_urls=[], callback=lambda u, i: None, **options)
    assert crawler.settings["LOG_LEVEL"] == level


def test_link_spider_log_file_option(site, tmp_path):
    log = tmp_path / "crawl.log"
    crawl(CrawlSitemapLinkSpider, sitemap_urls=[site.url("/not_a_sitemap")], callback=lambda u, i: None,
          LOG_FILE=str(log), custom_settings={**FAST, "LOG_FILE": str(tmp_path / "other.log")})
    assert "Ignoring invalid sitemap" in log.read_text()
    assert not (tmp_path / "other.log").exists()


def test_secrets_given_as_options_stay_out_of_the_crawl_log(site, tmp_path):
    log = tmp_path / "crawl.log"
    secret = "sk-very-secret-key-0123"
    crawl(CrawlSitemapLinkSpider, sitemap_urls=[site.url("/not_a_sitemap"), site.url("/error.html")],
          callback=lambda u, i: None, zyte_api_key=secret, LOG_FILE=str(log),
          custom_settings={**FAST, "LOG_LEVEL": "DEBUG", "ZYTE_API_KEY": secret})
    text = log.read_text()
    assert "Ignoring invalid sitemap" in text  # the log was written at debug level
    assert secret not in text


def test_subclass_replacing_one_step_changes_the_walk(site, reports):
    class Lister(CrawlSitemapSpider):
        def _parse_urlset(self, it):
            for loc in it:
                self.callback(loc["loc"], "seen")
            return iter(())

    crawl(Lister, sitemap_urls=[site.url("/robots.txt")], callback=reports)
    assert sorted(u for u, _ in reports.got) == sorted(site.url(p) for p in (
        "/page1.html", "/private/secret.html", "/page2.html", "/page1.html", "/page3.html", "/redirect?to=/final.html"))
    assert site.hits("/page1.html") == 0


def test_sitemap_class_settings():
    link = CrawlSitemapLinkSpider.custom_settings
    assert list(link) == ["LOG_LEVEL", "SCHEDULER_PRIORITY_QUEUE", "CONCURRENT_REQUESTS", "AUTOTHROTTLE_ENABLED",
                          "AUTOTHROTTLE_TARGET_CONCURRENCY", "DNS_TIMEOUT", "RETRY_TIMES",
                          "REQUEST_FINGERPRINTER_IMPLEMENTATION", "TWISTED_REACTOR", "FEED_EXPORT_ENCODING",
                          "ROBOTSTXT_OBEY"]
    assert link["ROBOTSTXT_OBEY"] is False
    own = CrawlSitemapSpider.custom_settings
    assert len(own) == 16 and own["ROBOTSTXT_OBEY"] is True and own["PLAYWRIGHT_MAX_PAGES_PER_CONTEXT"] == 4
