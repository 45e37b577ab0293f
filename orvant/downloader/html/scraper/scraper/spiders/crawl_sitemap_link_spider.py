from typing import Any
from urllib.parse import urlparse

from orvant._core.platform import crawl as _native
from orvant.platform.crawl import Request, Response
from orvant.platform.crawl.crawler import Crawler
from orvant.platform.crawl.sitemap import iterloc
from orvant.downloader.html.scraper.scraper.spiders._settings import (
    base_crawl_settings,
    browser_settings,
    ordered_settings,
    throttle_settings,
)
from orvant.downloader.html.scraper.scraper.spiders.crawl_sitemap_spider import CrawlSitemapSpider

_ORDER = ("LOG_LEVEL", "SCHEDULER_PRIORITY_QUEUE", "CONCURRENT_REQUESTS", "AUTOTHROTTLE_ENABLED",
          "AUTOTHROTTLE_TARGET_CONCURRENCY", "DNS_TIMEOUT", "RETRY_TIMES", "REQUEST_FINGERPRINTER_IMPLEMENTATION",
          "TWISTED_REACTOR", "FEED_EXPORT_ENCODING", "ROBOTSTXT_OBEY")


class CrawlSitemapLinkSpider(CrawlSitemapSpider):
    """Lists the page locations of sitemaps (reported with the marker "link", not fetched); with
    `is_follow_page` fetches them with plain downloads, reports each fetched page with b"link"
    and follows its absolute links."""

    name = "crawl_sitemap_link_spider"
    custom_settings = ordered_settings(_ORDER, base_crawl_settings(), throttle_settings(), browser_settings(4),
                                       {"ROBOTSTXT_OBEY": False})

    @classmethod
    def from_crawler(cls, crawler: Crawler, *args: Any, **kwargs: Any):
        spider = super().from_crawler(crawler, *args, **kwargs)
        if "LOG_LEVEL" in kwargs:
            spider.settings.set("LOG_LEVEL", kwargs["LOG_LEVEL"], priority="spider")
        if "LOG_FILE" in kwargs:
            spider.settings.set("LOG_FILE", kwargs["LOG_FILE"], priority="spider")
        return spider

    def _parse_urlset(self, it):
        for loc in iterloc(it, self.sitemap_alternate_links):
            for r, c in self._cbs:
                if r.search(loc):
                    if self.is_follow_page:
                        yield Request(loc, callback=c)
                    else:
                        self.callback(loc, "link")
                    break

    def _handle_response(self, response: Response) -> None:
        try:
            self.callback(response.url, b"link")
        except Exception as e:
            self.logger.error("Failed to parse: " + _native.redact_url(response.url))
            self.logger.error("Failed to parse: " + str(e))
            self.callback(response.url, b"error link")

    def _follow_links(self, response: Response):
        for href in response.css("a::attr(href)").getall():
            parsed = urlparse(href)
            if parsed.scheme and parsed.netloc:
                yield response.follow(href, callback=self.parse)
