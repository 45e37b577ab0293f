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


@pytest.fixture
def reports():
    got = []

    def callback(url, item):
        got.append((url, item))

    callback.got = got
    return callback
