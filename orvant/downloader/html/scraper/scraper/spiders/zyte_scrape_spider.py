from typing import Any

from orvant.platform.crawl import Request
from orvant.platform.crawl.crawler import Crawler
from orvant.downloader.html.scraper.scraper.spiders._settings import base_crawl_settings, throttle_settings
from orvant.downloader.html.scraper.scraper.spiders.scrape_spider import ScrapeSpider

_ZYTE_HANDLER = "scrapy_zyte_api.ScrapyZyteAPIDownloadHandler"


class ZyteScrapeSpider(ScrapeSpider):
    """Fetches every start URL through the Zyte API, which renders the page in its own browser,
    and reports each body as it comes. The key is the crawl option `zyte_api_key`."""

    name = "zyte_scrape_spider"
    custom_settings = {
        **base_crawl_settings(),
        **throttle_settings(),
        "DOWNLOAD_HANDLERS": {"http": _ZYTE_HANDLER, "https": _ZYTE_HANDLER},
        "DOWNLOADER_MIDDLEWARES": {"scrapy_zyte_api.ScrapyZyteAPIDownloaderMiddleware": 1000},
        "REQUEST_FINGERPRINTER_CLASS": "scrapy_zyte_api.ScrapyZyteAPIRequestFingerprinter",
        "ZYTE_API_TRANSPARENT_MODE": True,
        "ZYTE_API_EXPERIMENTAL_COOKIES_ENABLED": True,
        # Kept as given; no spider emits items, so these pipelines never run.
        "ITEM_PIPELINES": {
            "scraper.pipelines.item_processor_pipeline.ItemProcessorPipeline": 300,
            "scraper.pipelines.to_json_pipeline.ToJsonFilePipeline": 400,
        },
    }

    @classmethod
    def from_crawler(cls, crawler: Crawler, *args: Any, **kwargs: Any):
        spider = super().from_crawler(crawler, *args, **kwargs)
        if "zyte_api_key" in kwargs:
            spider.settings.set("ZYTE_API_KEY", kwargs["zyte_api_key"], priority="spider")
        return spider

    def start_requests(self):
        for url in self.start_urls:
            yield Request(url, meta={"zyte_api_automap": {"browserHtml": True}})

    def parse(self, response) -> None:
        self.callback(response.url, response.body)
