from typing import Any

from orvant.platform.crawl import Spider
from orvant.platform.crawl.crawler import Crawler
from orvant.downloader.html.scraper.scraper.spiders._settings import apply_custom_settings, base_crawl_settings


class ScrapeSpider(Spider):
    """Fetches each start URL and reports every response that reaches `parse` to `callback`:
    the body for HTML, empty bytes otherwise, the error when reading the response failed."""

    name = "scrape_spider"
    custom_settings = base_crawl_settings()

    def __init__(self, *args: Any, **kwargs: Any):
        super().__init__(*args, **kwargs)
        self.start_urls = kwargs["start_urls"] if "start_urls" in kwargs else []
        self.allowed_domains = kwargs["allowed_domains"] if "allowed_domains" in kwargs else []
        self.callback = kwargs["callback"] if "callback" in kwargs else None
        self.removed_components = kwargs["removed_components"] if "removed_components" in kwargs else None

    @classmethod
    def from_crawler(cls, crawler: Crawler, *args: Any, **kwargs: Any):
        spider = super().from_crawler(crawler, *args, **kwargs)
        return apply_custom_settings(spider, kwargs)

    def get_content_type(self, response) -> str:
        return response.headers.get("Content-Type", b"").decode("utf-8")

    def parse(self, response, **kwargs) -> None:
        try:
            content_type = self.get_content_type(response)
            item = response.body if "text/html" in content_type else b""
        except Exception as e:
            self.logger.error("Error parsing response: " + str(e))
            item = e
        self.callback(response.url, item)
