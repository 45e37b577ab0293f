from orvant.platform.crawl import Request
from orvant.downloader.html.scraper.scraper.spiders._settings import (
    base_crawl_settings,
    browser_request_meta,
    browser_settings,
    throttle_settings,
)
from orvant.downloader.html.scraper.scraper.spiders.scrape_spider import ScrapeSpider


class PlaywrightScrapeSpider(ScrapeSpider):
    """Renders every start URL in the headless browser, waits 5 s on the loaded page and reports
    it as ScrapeSpider does."""

    name = "playwright_scrape_spider"
    custom_settings = {**base_crawl_settings(), **browser_settings(4), **throttle_settings()}

    def start_requests(self):
        for url in self.start_urls:
            yield Request(url, meta=browser_request_meta())
