"""The headless browser download handler: requests marked "playwright" are loaded in one
chromium per crawl (one browser context, at most PLAYWRIGHT_MAX_PAGES_PER_CONTEXT pages open at
once), their page methods run on the loaded page, and the rendered document is the response's
body. A request marked "playwright_include_page" keeps its page open and finds it in its meta
under "playwright_page"; whoever takes it closes it. Requests without the mark take the plain
HTTP path."""

import asyncio
import os

from orvant._core.platform import browser as _native
from orvant._core.platform.crawl import shown_name
from orvant.platform.crawl.exceptions import DownloadError, NotSupported
from orvant.platform.crawl.http import Headers, TextResponse, response_class

DEFAULT_EXECUTABLE = "/usr/bin/chromium"
_COMMAND_TIMEOUT = 60.0  # seconds, for page commands other than navigation


class BrowserPage:
    """A page kept open for a spider: awaitable `pdf(path=...)` and `close()`."""

    def __init__(self, handler, page_id):
        self._handler = handler
        self._id = page_id
        self.url = None
        self.closed = False

    async def pdf(self, path=None):
        if self.closed:
            raise RuntimeError("The page is closed")
        if path is None:
            raise TypeError("pdf() needs a path to write to")
        await asyncio.to_thread(self._handler._browser.print_pdf, self._id, os.fspath(path), _COMMAND_TIMEOUT)

    async def close(self):
        if self.closed:
            return
        self.closed = True
        await self._handler._close_page(self._id)

    def __repr__(self):
        return f"<BrowserPage url={self.url!r}{' closed' if self.closed else ''}>"


class BrowserDownloadHandler:
    def __init__(self, crawler):
        settings = crawler.settings
        launch = settings.getdict("PLAYWRIGHT_LAUNCH_OPTIONS")
        self.executable = str(settings.get("BROWSER_EXECUTABLE") or DEFAULT_EXECUTABLE)
        self.headless = bool(launch.get("headless", True))
        pages = settings.getint("PLAYWRIGHT_MAX_PAGES_PER_CONTEXT") or settings.getint("CONCURRENT_REQUESTS") or 8
        self.max_pages = max(1, pages)
        timeout = settings.getfloat("PLAYWRIGHT_DEFAULT_NAVIGATION_TIMEOUT", 30000.0)
        self.navigation_timeout = timeout / 1000.0 if timeout > 0 else 0.0
        self._browser = None
        self._starting = None
        self._slots = None
        self._kept = {}

    def handles(self, request):
        return bool(request.meta.get("playwright"))

    async def _start(self):
        if self._browser is None:
            if self._starting is None:
                self._starting = asyncio.ensure_future(
                    asyncio.to_thread(_native.Browser, self.executable, self.headless))
            self._browser = await asyncio.shield(self._starting)
        return self._browser

    async def _close_page(self, page_id):
        self._kept.pop(page_id, None)
        try:
            await asyncio.to_thread(self._browser.close_page, page_id, _COMMAND_TIMEOUT)
        finally:
            self._slots.release()

    async def download_request(self, request, spider):
        if self._slots is None:
            self._slots = asyncio.Semaphore(self.max_pages)
        browser = await self._start()
        await self._slots.acquire()
        page_id = None
        kept = False
        try:
            page_id = await asyncio.to_thread(browser.new_page, _COMMAND_TIMEOUT)
            try:
                url, status, headers = await asyncio.to_thread(browser.navigate, page_id, request.url,
                                                               self.navigation_timeout)
            except _native.BrowserError as e:
                if not browser.alive:
                    raise
                # The page could not be had (refused, reset, unreachable...): a download error
                # that is retried like one.
                raise DownloadError(str(e)) from e
            for method in request.meta.get("playwright_page_methods") or ():
                await self._run_page_method(method)
            body = await asyncio.to_thread(browser.content, page_id, _COMMAND_TIMEOUT)
            if request.meta.get("playwright_include_page"):
                page = BrowserPage(self, page_id)
                page.url = url
                self._kept[page_id] = page
                request.meta["playwright_page"] = page
                kept = True
        finally:
            if not kept:
                if page_id is not None:
                    await self._close_page(page_id)
                else:
                    self._slots.release()
        hs = Headers(headers)
        cls = response_class(hs, url, body)
        if issubclass(cls, TextResponse):
            # The rendered document is serialised as UTF-8, whatever the server's page was written in.
            return cls(url, status=status, headers=hs, body=body, request=request, encoding="utf-8")
        return cls(url, status=status, headers=hs, body=body, request=request)

    async def _run_page_method(self, method):
        name = getattr(method, "method", None)
        args = getattr(method, "args", ())
        if name == "wait_for_timeout" and len(args) == 1:
            method.result = await asyncio.sleep(float(args[0]) / 1000.0)
            return
        # the name comes from the request: shown escaped, a long one cut, as the crawl shows the
        # names it refuses
        shown = shown_name(name) if isinstance(name, str) else f"named by a {type(name).__name__} object"
        raise NotSupported(f"The browser download handler does not run the page method {shown}")

    async def close(self):
        for page in list(self._kept.values()):
            try:
                await page.close()
            except Exception:
                pass
        if self._starting is not None and self._browser is None:
            try:
                self._browser = await self._starting
            except Exception:
                self._browser = None
        if self._browser is not None:
            await asyncio.to_thread(self._browser.close)
