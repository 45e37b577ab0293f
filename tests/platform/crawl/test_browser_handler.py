"""The browser download handler against the loopback site in the headless browser."""

import pytest

from orvant.platform.crawl import NotSupported, PageMethod, Request, Spider
from tests.platform.crawl.helpers import run
from tests.platform.crawl.site import Server

MEGABYTE = 1 << 20
_HANDLER = "orvant.platform.crawl.browser_handler.BrowserDownloadHandler"
SETTINGS = {"LOG_LEVEL": "WARNING", "RETRY_ENABLED": False,
            "DOWNLOAD_HANDLERS": {"http": _HANDLER, "https": _HANDLER}}


class WithPageMethod(Spider):
    """Loads one page in the browser with the page method it is given; records the failures."""

    name = "with_page_method"

    def __init__(self, *a, url, method, **kw):
        super().__init__(*a, **kw)
        self.url = url
        self.method = method
        self.failures = []

    def start_requests(self):
        yield Request(self.url, errback=self.failures.append,
                      meta={"playwright": True, "playwright_page_methods": [self.method]})

    def parse(self, response):
        pass


@pytest.fixture
def page():
    server = Server({"/page.html": (200, {"Content-Type": "text/html"}, b"<html><body><p>a page</p></body></html>")})
    server.start()
    yield server
    server.stop()


# (the page method's name, what the refusal shows of it)
UNKNOWN_METHODS = {
    "a short name, shown whole": ("no_such_method", ["'no_such_method'"]),
    "a name of a megabyte with a line break": ("click\r\n" + "x" * (MEGABYTE - 7),
                                               [r"'click\r\nxxxx", "(1,048,576 characters)"]),
    "a name that is no str, of a megabyte": (b"y" * MEGABYTE, ["bytes"]),
}


@pytest.mark.parametrize("case", UNKNOWN_METHODS)
def test_an_unknown_page_method_is_refused_with_its_name_bounded(page, case):
    name, shown = UNKNOWN_METHODS[case]
    crawler = run(WithPageMethod, SETTINGS, url=page.url("/page.html"), method=PageMethod(name))
    assert page.hits("/page.html") == 1
    [failure] = crawler.spider.failures
    assert isinstance(failure.value, NotSupported)
    text = str(failure.value)
    assert "page method" in text and [part for part in shown if part not in text] == []
    assert len(text) < 1000 and "\n" not in text
