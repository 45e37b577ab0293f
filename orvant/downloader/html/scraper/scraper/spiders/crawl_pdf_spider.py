import hashlib

from orvant._core.platform import crawl as _native
from orvant.platform.crawl import PageMethod, Request
from orvant.downloader.html.scraper.scraper.spiders.crawl_spider import CrawlBaseSpider, without_fragment
from orvant.downloader.html.utils.web_utils import clean_url

_NAME_CHARS = 60
_NAME_BYTES = 255  # the longest file name the file systems take


def _fit(stem, suffix):
    """`stem` cut so that stem + suffix fits a file name."""
    room = _NAME_BYTES - len(suffix.encode("utf-8"))
    return stem.encode("utf-8", "surrogatepass")[:room].decode("utf-8", "ignore") + suffix


class CrawlPDFSpider(CrawlBaseSpider):
    """The link-following spider that also prints every followed HTML page to a PDF file in the
    working directory, named after the first 60 characters of its cleaned URL without user
    information, then, for a URL with some, "-" and the tag of that user information (as the page
    files carry it). A name already written in the crawl gets a short hash of that whole URL, so no
    print replaces another. Every page the browser keeps for the spider is closed, on every path."""

    name = "crawl_pdf_spider"

    def start_requests(self):
        for url in self.start_urls:
            yield Request(url, meta=self._page_meta({}), errback=self.errback)

    @staticmethod
    def _page_meta(meta):
        meta["playwright"] = True
        meta["playwright_include_page"] = True
        meta["playwright_page_methods"] = [PageMethod("wait_for_timeout", 5000)]
        return meta

    def add_playwright(self, request, _):
        request = without_fragment(request)
        self._page_meta(request.meta)
        request.errback = self.errback
        return request

    def _pdf_path(self, url):
        written = self.__dict__.setdefault("_written_pdfs", set())
        tag = _native.user_info_tag(url)
        url = _native.without_user_info(url)
        stem = clean_url(url)[:_NAME_CHARS]
        # the tag of the user information, as the page files carry it: two users' prints of a page
        # are two files, neither named after its user
        own = f"-{tag}" if tag else ""
        path = _fit(stem, own + ".pdf")
        if path in written:
            key = f"{url}\n{tag}" if tag else url
            path = _fit(stem, own + "-" + hashlib.sha256(key.encode("utf-8", "surrogatepass")).hexdigest()[:10] + ".pdf")
        written.add(path)
        return path

    async def parse_start_url(self, response, **kwargs):
        # Start pages are neither printed nor reported; their kept pages are closed here.
        await _close(response.meta.get("playwright_page"))
        return []

    async def parse_web(self, response):
        try:
            content_type = response.headers.get("Content-Type", b"").decode("utf-8")
            if "text/html" in content_type:
                page = response.meta["playwright_page"]
                await page.pdf(path=self._pdf_path(response.url))
                await page.close()
                self.logger.info("Saved PDF for " + _native.redact_url(response.url))
                item = response.body
            else:
                page = response.meta["playwright_page"]
                await page.close()
                item = b""
            self.callback(response.url, item)
        except Exception as e:
            self.logger.error("Failed to parse web: " + str(e))
            await _close(response.meta.get("playwright_page"))
            self.callback(response.url, e)


async def _close(page):
    """Closes a kept page, if there is one, whatever went wrong before."""
    if page is None:
        return
    try:
        await page.close()
    except Exception:
        pass
