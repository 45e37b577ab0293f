"""Our crawl framework: spiders, requests and responses, settings with priorities, the link
extractor, sitemaps and robots.txt, and the crawler that runs a spider on the native download
engine (libcurl, one event loop)."""

from orvant.platform.crawl.crawler import Crawler, CrawlerProcess, CrawlerRunner
from orvant.platform.crawl.exceptions import CloseSpider, HttpError, IgnoreRequest, NotSupported
from orvant.platform.crawl.failure import Failure
from orvant.platform.crawl.handlers import register_handler
from orvant.platform.crawl.http import Headers, HtmlResponse, Request, Response, TextResponse, XmlResponse
from orvant.platform.crawl.link import Link, LinkExtractor
from orvant.platform.crawl.page_method import PageMethod
from orvant.platform.crawl.settings import SETTINGS_PRIORITIES, BaseSettings, Settings
from orvant.platform.crawl.sitemap import Sitemap, iterloc, sitemap_urls_from_robots
from orvant.platform.crawl.spiders import CrawlSpider, Rule, SitemapSpider, Spider

__all__ = [
    "BaseSettings",
    "CloseSpider",
    "CrawlSpider",
    "Crawler",
    "CrawlerProcess",
    "CrawlerRunner",
    "Failure",
    "Headers",
    "HtmlResponse",
    "HttpError",
    "IgnoreRequest",
    "Link",
    "LinkExtractor",
    "NotSupported",
    "PageMethod",
    "Request",
    "Response",
    "Rule",
    "SETTINGS_PRIORITIES",
    "Settings",
    "Sitemap",
    "SitemapSpider",
    "Spider",
    "TextResponse",
    "XmlResponse",
    "iterloc",
    "register_handler",
    "sitemap_urls_from_robots",
]
