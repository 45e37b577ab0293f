"""The setting sets and request marks that the spiders' class settings and requests are made of."""

from orvant.platform.crawl import PageMethod

_BROWSER_HANDLER = "scrapy_playwright.handler.ScrapyPlaywrightDownloadHandler"
_REACTOR = "twisted.internet.asyncioreactor.AsyncioSelectorReactor"


def base_crawl_settings():
    return {
        "LOG_LEVEL": "INFO",
        "SCHEDULER_PRIORITY_QUEUE": "scrapy.pqueues.DownloaderAwarePriorityQueue",
        "CONCURRENT_REQUESTS": 100,
        "DNS_TIMEOUT": 180,
        "RETRY_TIMES": 2,
        "REQUEST_FINGERPRINTER_IMPLEMENTATION": "2.7",
        "FEED_EXPORT_ENCODING": "utf-8",
        "FILE_DIRECTORY_NAME": "files",
    }


def browser_settings(pages_per_context):
    return {
        "DOWNLOAD_HANDLERS": {"http": _BROWSER_HANDLER, "https": _BROWSER_HANDLER},
        "PLAYWRIGHT_LAUNCH_OPTIONS": {"headless": True},
        "TWISTED_REACTOR": _REACTOR,
        "PLAYWRIGHT_DEFAULT_NAVIGATION_TIMEOUT": 180000,
        "PLAYWRIGHT_MAX_PAGES_PER_CONTEXT": pages_per_context,
    }


def throttle_settings():
    return {"AUTOTHROTTLE_ENABLED": True, "AUTOTHROTTLE_TARGET_CONCURRENCY": 3}


def ordered_settings(keys, *sets):
    """The settings named by `keys`, in that order, each taken from the first set that has it."""
    out = {}
    for key in keys:
        out[key] = next(s[key] for s in sets if key in s)
    return out


def browser_request_meta():
    """A new meta mapping with the browser marks: render in the browser, wait 5000 ms."""
    return {"playwright": True, "playwright_page_methods": [PageMethod("wait_for_timeout", 5000)]}


def apply_custom_settings(spider, kwargs):
    """Sets each entry of the crawl option "custom_settings" at priority "spider"."""
    if "custom_settings" in kwargs:
        for key, value in kwargs["custom_settings"].items():
            spider.settings.set(key, value, priority="spider")
    return spider
