"""`HTMLDownloader`: fetches web pages with one crawl per call and keeps them on disk as page
files (the source metadata and the page text that the HTML loaders take), or lists a sitemap's
links in a text file."""

import copy
import hashlib
import os
import sys
import time
from typing import Any

from orvant._core.downloader import html as _native
from orvant._core.platform import crawl as _crawl
from orvant.downloader.base_downloader import BaseDownloader
from orvant.downloader.html.exception import ItemScrapeFailedException
from orvant.downloader.html.scraper.scraper.spiders import (
    CrawlBaseSpider,
    CrawlSitemapLinkSpider,
    CrawlSitemapSpider,
)
from orvant.downloader.html.scraper.web_scraper_executor import WebScraperExecutor
from orvant.downloader.html.utils import clean_url, is_valid_url
from orvant.model.element_metadata import HTML, ElementMetadata
from orvant.platform.crawl import Spider
from orvant.platform.crawl.exceptions import DiskQueueRefusal
from orvant.platform.logging import LoggerManager
from orvant.utils.file_utils import create_full_path, save_file

_HASH_CHARS = 16
_DEFAULT_NAME_MAX = 255


def _name_max(folder):
    try:
        return os.pathconf(folder, "PC_NAME_MAX")
    except (OSError, ValueError):
        return _DEFAULT_NAME_MAX


def _page_key(url):
    """The page `url` names as its page file tells it apart: the URL without user information,
    followed (after a line break) by the tag of its user information when it has some; and the
    tag. Neither holds the user information."""
    plain = _crawl.without_user_info(url)
    tag = _crawl.user_info_tag(url)
    return (f"{plain}\n{tag}" if tag else plain), tag


def _page_file_stem(url, folder, taken=None):
    """`clean_url` of the URL without its user information, then "-" and the tag of that user
    information when it has some (the pages of two users are two files, neither named after
    them); cut and given a short hash of the page's key (`_page_key`) when the file name would be
    longer than the file system allows, or when `taken` (stem -> key) holds the name for another
    page: URLs whose cleaned forms agree ("/a_b" and "/a/b") never share a page file."""
    key, tag = _page_key(url)
    stem = clean_url(_crawl.without_user_info(url)) + (f"-{tag}" if tag else "")
    limit = _name_max(folder)
    encoded = stem.encode("utf-8", "surrogatepass")
    owner = taken.get(stem, key) if taken is not None else key
    if len(encoded) + len(".json") <= limit and owner == key:
        return stem
    digest = hashlib.sha256(key.encode("utf-8", "surrogatepass")).hexdigest()[:_HASH_CHARS]
    keep = max(0, limit - len(".json") - 1 - _HASH_CHARS)
    prefix = encoded[:keep].decode("utf-8", "ignore")  # never half a character
    return f"{prefix}-{digest}"


def _logger():
    return LoggerManager().get_logger(HTMLDownloader.__name__)


class HTMLDownloader(BaseDownloader):
    """Downloads web pages into page files. The keyword options are the crawl options (the
    spider class as "spider_type", "allowed_domains", "custom_settings", ...); no call changes
    them."""

    URL_INDEX = 0
    CONTENT_INDEX = 1

    def __init__(self, **kwargs: Any):
        self.kwargs = kwargs

    def download(self, source: str, output: str) -> None:
        """Writes the page file of the first page that the crawl of `source` reports."""
        if not is_valid_url(source):
            raise ItemScrapeFailedException("The provided source does not appear to be a valid URL.")
        executor = WebScraperExecutor(source, **self.kwargs)
        pairs = executor.get_url_content_pairs()
        if not pairs:
            if executor.download_failures:
                url, cause = executor.download_failures[0]
                raise ItemScrapeFailedException(f"Failed to download web content: {url}: {cause}")
            raise ItemScrapeFailedException("Failed to download web content.")
        url = pairs[0][self.URL_INDEX]
        content = pairs[0][self.CONTENT_INDEX]
        if isinstance(content, Exception):
            raise content
        if not isinstance(content, (bytes, bytearray)):
            raise ItemScrapeFailedException(
                f"Failed to download web content: the crawl reported {type(content).__name__} content for "
                f"{_crawl.redact_url(url)}, "
                f"not a page body.")
        self._save_web_content(url, content, output, executor.charsets[0])

    def download_from_multiple_urls(self, urls: list[str], output: str = ".", **kwargs: Any) -> None:
        """Writes a page file per page that the crawl reports and prints a line for each page that
        failed. The given keyword options, if any, replace the kept ones. A page file that cannot
        be written raises the file system's error; the files written before it stay."""
        options = kwargs if kwargs else self.kwargs
        executor = WebScraperExecutor(urls, **options)
        pairs = executor.get_url_content_pairs()
        taken = {}  # page file stems written by this call -> their URL
        for position, (url, content) in enumerate(pairs):
            if isinstance(content, Exception):
                print(f"Failed to crawl {_crawl.redact_url(url)}: {_crawl.redact_credentials(str(content), url)}")
                continue
            if not isinstance(content, (bytes, bytearray)):
                print(f"Failed to crawl {_crawl.redact_url(url)}: the crawl reported {type(content).__name__} content, "
                      "not a page body")
                continue
            # A file system error ends the call; the page files written before it stay.
            self._save_web_content(url, content, output, executor.charsets[position], taken)

    def download_crawl(self, urls: list[str] | str, output: str = ".", spider_type: type[Spider] | None = None) -> None:
        """Crawls from `urls` (default spider `CrawlBaseSpider`) and writes a page file per page."""
        options = self._options(spider_type, CrawlBaseSpider)
        self.download_from_multiple_urls([urls] if isinstance(urls, str) else urls, output, **options)

    def download_sitemap(self, urls: list[str] | str, output: str = ".", spider_type: type[Spider] | None = None) -> None:
        """Crawls the pages of the sitemaps `urls` (default spider `CrawlSitemapSpider`) and writes a
        page file per page."""
        options = self._options(spider_type, CrawlSitemapSpider)
        self.download_from_multiple_urls([urls] if isinstance(urls, str) else urls, output, **options)

    def download_sitemap_links(self, urls: list[str] | str, output: str = ".",
                               spider_type: type[Spider] | None = None) -> None:
        """Writes the URLs that the sitemap crawl reports (default spider `CrawlSitemapLinkSpider`),
        one a line and without their user information, into "<time>_sitemap_links.txt" in the
        existing folder `output`; a second file within the same second gets a numeric suffix.
        Each robots.txt, sitemap or page that could not be fetched or read is logged at error
        level; the requests that the crawl's disk queue refused, in one line with their count."""
        options = self._options(spider_type, CrawlSitemapLinkSpider)
        executor = WebScraperExecutor(urls, **options)
        pairs = executor.get_url_content_pairs()
        kept, first_refused = 0, None
        for url, cause in executor.download_failures:
            if DiskQueueRefusal.is_refusal(cause):
                # requests the crawl's disk queue refused: one line for all of them
                kept += 1
                first_refused = first_refused or (url, cause)
                continue
            _logger().error("Could not fetch or read %s for the sitemap links: %s", url, cause)
        # the crawl counts every refusal, however few of its failures it keeps
        refused = max(kept, executor.refused_requests)
        if first_refused:
            _logger().error("%d requests for the sitemap links were refused by the crawl's disk queue, the first %s: "
                            "%s", refused, *first_refused)
        elif refused:
            _logger().error("%d requests for the sitemap links were refused by the crawl's disk queue", refused)
        links = [_crawl.without_user_info(url) for url, _ in pairs]
        stamp = time.strftime("%Y_%m_%d_%H_%M_%S") + "_sitemap_links"
        path = None
        for n in range(1000):
            candidate = create_full_path(output, stamp if n == 0 else f"{stamp}_{n}", "txt")
            try:
                os.close(os.open(candidate, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666))
            except FileExistsError:
                continue
            path = candidate
            break
        if path is None:
            raise FileExistsError(f"Too many sitemap links files named {stamp} in {output}")
        save_file("\n".join(links), path)

    def _options(self, spider_type, default):
        options = copy.deepcopy(self.kwargs)
        if spider_type:
            options["spider_type"] = spider_type
        if options.get("spider_type") is None:
            options["spider_type"] = default
        return options

    @staticmethod
    def _page_metadata(url):
        # A page's records carry its URL without user information, as its file name does.
        metadata = ElementMetadata(source=_crawl.without_user_info(url), source_type=HTML,
                                   loaded_datetime=time.strftime("%Y-%m-%d %H:%M:%S"))
        return metadata.model_dump()

    def _convert_to_json(self, url: str, html_content: bytes, charset: str | None = None) -> dict[str, Any]:
        """The page file's content; `charset` is the one the page's response declared."""
        return {"element_metadata": self._page_metadata(url),
                "content": _native.decode_page(bytes(html_content), charset or "")}

    def _save_web_content(self, url: str, html_content: bytes, output: str, charset: str | None = None,
                          taken: dict | None = None) -> None:
        # The file is written as _convert_to_json's page would be by save_to_json, straight from
        # the body: the page text is never held whole beside it. The page is saved under its URL
        # without user information (a password, a token): in its records, and in its file name,
        # where only a tag derived from the user information tells two users' pages apart.
        page = {"element_metadata": self._page_metadata(url), "content": ""}
        stem = _page_file_stem(url, output, taken)
        _native.save_page_file(page, os.fspath(output), stem, bytes(html_content), charset or "")
        if taken is not None:
            taken.setdefault(stem, _page_key(url)[0])
