import pytest

from tests.platform.crawl.site import Server, outside_pages, site_pages


@pytest.fixture
def outside():
    server = Server(outside_pages(), host="localhost").start()
    yield server
    server.stop()


@pytest.fixture
def site(outside):
    server = Server()
    server.httpd.pages = site_pages(server.origin, outside.origin)
    server.start()
    yield server
    server.stop()


@pytest.fixture(autouse=True)
def records_let_go_of_everything(monkeypatch):
    """Every crawl of a test ends with its disk queue's records keeping nothing: whatever a record
    named is let go as the record is read, fails or is lost, and what is left as the crawl closes
    is only what the requests still waiting named."""
    from orvant.platform.crawl import records as records_module

    ended = []
    clear = records_module.RequestRecords.clear

    def checked(self):
        wrong = clear(self)
        ended.append((wrong, self.kept, self.kept_bytes, self.tickets))
        return wrong

    monkeypatch.setattr(records_module.RequestRecords, "clear", checked)
    yield
    for wrong, kept, kept_bytes, tickets in ended:
        assert wrong == [], f"kept objects no record named: {[type(obj).__name__ for obj in wrong[:5]]}"
        assert (kept, kept_bytes, tickets) == ({}, 0, {})
