import pytest

from orvant.downloader.html.scraper.web_scraper_executor import WebScraperExecutor
from tests.downloader.html.probe import ProbeServer


@pytest.fixture
def probe(monkeypatch):
    """Points the executor's connectivity probe at a stand-in on 127.0.0.1."""
    server = ProbeServer()
    monkeypatch.setattr(WebScraperExecutor, "PROBE_URL", server.url)
    yield server
    server.stop()
