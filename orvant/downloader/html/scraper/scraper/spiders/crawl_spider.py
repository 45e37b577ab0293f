import copy
from typing import Any
from urllib.parse import urldefrag

from orvant.platform.crawl import CrawlSpider, LinkExtractor, PageMethod, Request, Rule
from orvant.platform.crawl.crawler import Crawler
from orvant.downloader.html.scraper.scraper.spiders._settings import (
    apply_custom_settings,
    base_crawl_settings,
    browser_request_meta,
    browser_settings,
    ordered_settings,
)

# Key order: the log level, the browser settings, then the rest of the base crawl settings.
_ORDER = ("LOG_LEVEL", "DOWNLOAD_HANDLERS", "PLAYWRIGHT_LAUNCH_OPTIONS", "TWISTED_REACTOR",
          "PLAYWRIGHT_MAX_PAGES_PER_CONTEXT", "PLAYWRIGHT_DEFAULT_NAVIGATION_TIMEOUT", "SCHEDULER_PRIORITY_QUEUE",
          "CONCURRENT_REQUESTS", "DNS_TIMEOUT", "RETRY_TIMES", "REQUEST_FINGERPRINTER_IMPLEMENTATION",
          "FEED_EXPORT_ENCODING", "FILE_DIRECTORY_NAME", "DOWNLOAD_TIMEOUT")


def without_fragment(request):
    """The followed request without its link's fragment: the page is the same, and the URL it is
    reported and saved under should not depend on which anchor of it a link pointed at."""
    url = urldefrag(request.url).url
    return request if url == request.url else request.replace(url=url)


class CrawlBaseSpider(CrawlSpider):
    """Follows every link of every page it reaches, renders the followed pages in the browser and
    reports each of them to `callback`; start pages are followed but not reported."""

    name = "crawl_spider"
    rules = (Rule(LinkExtractor(), callback="parse_web", follow=True, process_request="add_playwright"),)
    custom_settings: dict[str, Any] = copy.deepcopy(
        ordered_settings(_ORDER, base_crawl_settings(), browser_settings(8), {"DOWNLOAD_TIMEOUT": 180}))

    def __init__(self, *args: Any, **kwargs: Any):
        super().__init__(*args, **kwargs)
        for key, value in kwargs.items():
            if key == "start_urls":
                self.start_urls = value
            elif key == "allowed_domains":
                self.allowed_domains = value
            elif key == "rules":
                self.rules = value
        self.callback = kwargs.get("callback", None)
        self.removed_components = kwargs.get("removed_components", None)

    @classmethod
    def from_crawler(cls, crawler: Crawler, *args: Any, **kwargs: Any):
        spider = super().from_crawler(crawler, *args, **kwargs)
        return apply_custom_settings(spider, kwargs)

    def start_requests(self):
        for url in self.start_urls:
            yield Request(url, meta=browser_request_meta(), errback=self.errback)

    def add_playwright(self, request, _):
        request = without_fragment(request)
        request.meta["playwright"] = True
        request.meta["playwright_page_methods"] = [PageMethod("wait_for_timeout", 5000)]
        request.errback = self.errback
        return request

    async def parse_web(self, response):
        try:
            content_type = response.headers.get("Content-Type", b"").decode("utf-8")
            item = response.body if "text/html" in content_type else b""
            self.callback(response.url, item)
        except Exception as e:
            self.logger.error("Failed to parse web: " + str(e))
            self.callback(response.url, e)

    async def errback(self, failure):
        page = failure.request.meta.get("playwright_page")
        if page is not None:
            await page.close()
