from typing import Any
from urllib.parse import urlparse

from orvant.platform.crawl import Request, Response, SitemapSpider
from orvant.platform.crawl.crawler import Crawler, note_failure
from orvant.platform.crawl.sitemap import Sitemap, iterloc, sitemap_urls_from_robots, warn_left_out
from orvant.downloader.html.scraper.scraper.spiders._settings import (
    apply_custom_settings,
    base_crawl_settings,
    browser_request_meta,
    browser_settings,
    ordered_settings,
    throttle_settings,
)

_ORDER = ("LOG_LEVEL", "DOWNLOAD_HANDLERS", "PLAYWRIGHT_LAUNCH_OPTIONS", "TWISTED_REACTOR",
          "PLAYWRIGHT_MAX_PAGES_PER_CONTEXT", "PLAYWRIGHT_DEFAULT_NAVIGATION_TIMEOUT", "SCHEDULER_PRIORITY_QUEUE",
          "CONCURRENT_REQUESTS", "AUTOTHROTTLE_ENABLED", "AUTOTHROTTLE_TARGET_CONCURRENCY", "DNS_TIMEOUT",
          "RETRY_TIMES", "REQUEST_FINGERPRINTER_IMPLEMENTATION", "FEED_EXPORT_ENCODING", "FILE_DIRECTORY_NAME",
          "ROBOTSTXT_OBEY")


class CrawlSitemapSpider(SitemapSpider):
    """Walks robots.txt files, sitemap indexes and urlsets from `sitemap_urls`, has the listed
    pages rendered in the browser and reports each to `callback`; with `is_follow_page` it also
    follows the absolute links of every fetched page."""

    name = "crawl_sitemap_spider"
    custom_settings = ordered_settings(_ORDER, base_crawl_settings(), browser_settings(4), throttle_settings(),
                                       {"ROBOTSTXT_OBEY": True})

    def __init__(self, *args: Any, **kwargs: Any):
        super().__init__(*args, **kwargs)
        self.sitemap_urls = kwargs["sitemap_urls"] if "sitemap_urls" in kwargs else []
        allowed = kwargs["allowed_domains"] if "allowed_domains" in kwargs else []
        self.allowed_domains = [allowed] if isinstance(allowed, str) else allowed
        self.callback = kwargs["callback"] if "callback" in kwargs else None
        self.removed_components = kwargs["removed_components"] if "removed_components" in kwargs else None
        self.is_follow_page = kwargs["is_follow_page"] if "is_follow_page" in kwargs else False

    @classmethod
    def from_crawler(cls, crawler: Crawler, *args: Any, **kwargs: Any):
        spider = super().from_crawler(crawler, *args, **kwargs)
        return apply_custom_settings(spider, kwargs)

    def parse(self, response: Response):
        self._handle_response(response)
        if self.is_follow_page:
            yield from self._follow_links(response)

    def _parse_sitemap(self, response: Response):
        if response.url.endswith("/robots.txt"):
            yield from self._parse_robots_txt(response)
        else:
            yield from self._parse_sitemap_body(response)

    def _parse_robots_txt(self, response: Response):
        for url in sitemap_urls_from_robots(response.text, base_url=response.url):
            yield Request(url, callback=self._parse_sitemap)

    def _parse_sitemap_body(self, response: Response):
        body = self._get_sitemap_body(response)
        if body is None:
            self.logger.warning("Ignoring invalid sitemap: %(response)s", {"response": response},
                                extra={"spider": self})
            note_failure(self, response.url, "not a valid sitemap")
            return
        s = Sitemap(body)
        it = self.sitemap_filter(s)
        if s.type == "sitemapindex":
            yield from self._parse_sitemap_index(it)
        elif s.type == "urlset":
            yield from self._parse_urlset(it)
        warn_left_out(s, response.url, self)

    def _parse_sitemap_index(self, it):
        for loc in iterloc(it, self.sitemap_alternate_links):
            if any(x.search(loc) for x in self._follow):
                yield Request(loc, callback=self._parse_sitemap)

    def _parse_urlset(self, it):
        for loc in iterloc(it, self.sitemap_alternate_links):
            for r, c in self._cbs:
                if r.search(loc):
                    yield Request(loc, callback=c, meta=browser_request_meta())
                    break

    def _handle_response(self, response: Response) -> None:
        try:
            content_type = response.headers.get("Content-Type", b"").decode("utf-8")
            item = response.body if "text/html" in content_type else b""
            self.callback(response.url, item)
        except Exception as e:
            self.logger.error("Failed to parse: " + str(e))
            self.callback(response.url, e)

    def _follow_links(self, response: Response):
        for href in response.css("a::attr(href)").getall():
            parsed = urlparse(href)
            if parsed.scheme and parsed.netloc:
                yield response.follow(href, callback=self.parse, meta=browser_request_meta())
