from orvant.downloader.html.exception.item_scrape_failed_exception import ItemScrapeFailedException
from orvant.downloader.html.exception.zyte_api_key_not_provided_exception import ZyteApiKeyNotProvidedException

__all__ = ["ItemScrapeFailedException", "ZyteApiKeyNotProvidedException"]
