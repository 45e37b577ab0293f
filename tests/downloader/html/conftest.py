import pytest

from orvant.downloader.html.scraper.web_scraper_executor import WebScraperExecutor
from tests.downloader.html.probe import ProbeServer
from tests.platform.crawl.site import Server, outside_pages, site_pages


@pytest.fixture
def probe(monkeypatch):
    """Points the executor's connectivity probe at a stand-in on 127.0.0.1."""
    server = ProbeServer()
    monkeypatch.setattr(WebScraperExecutor, "PROBE_URL", server.url)
    yield server
    server.stop()


@pytest.fixture
def site():
    """The crawl framework's loopback test site (and its outside site)."""
    outside = Server(outside_pages(), host="localhost").start()
    server = Server()
    server.httpd.pages = site_pages(server.origin, outside.origin)
    server.start()
    yield server
    server.stop()
    outside.stop()
