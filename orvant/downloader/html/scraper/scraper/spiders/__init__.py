"""The crawl spiders. Each module is imported in this order; a spider module that this build
does not ship yet is skipped, one that fails to import makes the package fail."""

import importlib as _importlib
import importlib.util as _importlib_util

_MODULES = (
    ("crawl_pdf_spider", "CrawlPDFSpider"),
    ("crawl_sitemap_link_spider", "CrawlSitemapLinkSpider"),
    ("crawl_sitemap_spider", "CrawlSitemapSpider"),
    ("crawl_spider", "CrawlBaseSpider"),
    ("playwright_scrape_spider", "PlaywrightScrapeSpider"),
    ("scrape_spider", "ScrapeSpider"),
    ("zyte_scrape_spider", "ZyteScrapeSpider"),
)
_EXPORT_ORDER = (
    "ScrapeSpider",
    "PlaywrightScrapeSpider",
    "ZyteScrapeSpider",
    "CrawlBaseSpider",
    "CrawlSitemapSpider",
    "CrawlSitemapLinkSpider",
    "CrawlPDFSpider",
)

for _module, _name in _MODULES:
    if _importlib_util.find_spec(__name__ + "." + _module) is None:
        continue
    globals()[_name] = getattr(_importlib.import_module(__name__ + "." + _module), _name)

__all__ = [_name for _name in _EXPORT_ORDER if _name in globals()]

del _importlib, _importlib_util, _MODULES, _EXPORT_ORDER, _module, _name
