"""Download handlers by class path. The plain HTTP handler is the engine's own; a handler of
another kind (a headless browser, a rendering service) is a Python object registered under its
class path, asked per request whether it serves it, and awaited for the response."""

HTTP_HANDLER = "orvant.platform.crawl.handlers.HTTPDownloadHandler"

# Class paths that name the plain HTTP download.
PLAIN_PATHS = {
    HTTP_HANDLER,
    "scrapy.core.downloader.handlers.http.HTTPDownloadHandler",
    "scrapy.core.downloader.handlers.http11.HTTP11DownloadHandler",
    "scrapy.core.downloader.handlers.http.HTTP11DownloadHandler",
}

_registry = {}


def register_handler(path, factory):
    """Makes `factory(crawler)` the handler named by `path` in DOWNLOAD_HANDLERS. The handler has
    `handles(request) -> bool`, `async download_request(request, spider) -> Response` and
    optionally `async close()`."""
    _registry[path] = factory


class HTTPDownloadHandler:
    """Marker of the engine's own HTTP download (never instantiated for a request)."""


class UnavailableHandler:
    """Stands for a handler path that this build does not provide: the requests it would serve
    fail with NotSupported; requests it would not serve take the plain HTTP path."""

    def __init__(self, path, crawler):
        self.path = path

    def handles(self, request):
        meta = request.meta
        if "playwright" in self.path:
            return bool(meta.get("playwright"))
        return True

    async def download_request(self, request, spider):
        from orvant._core.platform.crawl import redact_url
        from orvant.platform.crawl.exceptions import NotSupported

        raise NotSupported(f"The download handler {self.path} is not available in this build; "
                           f"cannot download {redact_url(request.url)}")


# The handlers this build provides, by the class paths that name them: path -> (module, class).
_BUILT_IN = {
    "scrapy_playwright.handler.ScrapyPlaywrightDownloadHandler":
        ("orvant.platform.crawl.browser_handler", "BrowserDownloadHandler"),
    "orvant.platform.crawl.browser_handler.BrowserDownloadHandler":
        ("orvant.platform.crawl.browser_handler", "BrowserDownloadHandler"),
    "scrapy_zyte_api.ScrapyZyteAPIDownloadHandler": ("orvant.platform.crawl.zyte_handler", "ZyteDownloadHandler"),
    "scrapy_zyte_api.handler.ScrapyZyteAPIDownloadHandler":
        ("orvant.platform.crawl.zyte_handler", "ZyteDownloadHandler"),
    "orvant.platform.crawl.zyte_handler.ZyteDownloadHandler":
        ("orvant.platform.crawl.zyte_handler", "ZyteDownloadHandler"),
}


def _built_in(path):
    entry = _BUILT_IN.get(path)
    if entry is None:
        return None
    import importlib

    return getattr(importlib.import_module(entry[0]), entry[1])


def build_handlers(crawler):
    """The handler object of each scheme (None: the engine's HTTP download)."""
    out = {}
    configured = crawler.settings.getdict("DOWNLOAD_HANDLERS")
    for scheme in ("http", "https"):
        path = configured.get(scheme)
        if path is None or path in PLAIN_PATHS:
            out[scheme] = None
            continue
        if not isinstance(path, str):  # a class given directly
            out[scheme] = path(crawler) if callable(path) else path
            continue
        factory = _registry.get(path) or _built_in(path)
        if factory is not None:
            out[scheme] = factory(crawler)
        else:
            out[scheme] = UnavailableHandler(path, crawler)
    # One instance per path when both schemes name the same one.
    if out.get("http") is not None and configured.get("http") == configured.get("https"):
        out["https"] = out["http"]
    return out
