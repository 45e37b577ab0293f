import pytest

from tests.platform.crawl.conftest import outside, site  # noqa: F401  (the loopback site's fixtures)


@pytest.fixture
def reports():
    got = []

    def callback(url, item):
        got.append((url, item))

    callback.got = got
    return callback
