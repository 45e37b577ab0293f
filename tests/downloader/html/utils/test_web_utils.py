from urllib.parse import urlsplit

import pytest

from orvant.downloader.html import utils
from orvant.downloader.html.utils import clean_url, is_valid_url


def host_verdict(url):
    try:
        parts = urlsplit(url)
    except ValueError:
        return False
    return bool(parts.scheme and parts.netloc)


# Awkward URLs: each is checked against the host's own splitter and against the expected verdict.
AWKWARD = [
    ("", False),
    ("http://", False),
    ("file:///etc/passwd", False),
    ("//host/path", False),
    ("host.example/path", False),
    ("mailto:someone@example.org", False),
    ("ftp://files.example.org/a", True),
    ("HTTPS://EXAMPLE.ORG", True),
    ("http://user:secret@example.org/", True),
    ("http://example.org?q=1", True),
    ("http://example.org#top", True),
    ("   http://example.org", True),
    ("\x00\x1fhttp://example.org", True),
    ("1http://example.org", False),
    ("http://[::1", False),
    ("http://::1]/", False),
    ("http://[127.0.0.1]/", False),
    ("http://[not-an-address]/", False),
    ("http://[::1]:8080/", True),
    ("http://[fe80::1%25eth0]/", True),
    ("http://[::ffff:192.0.2.1]/", True),
    ("http://[1:2:3:4:5:6:7:8]/", True),
    ("http://[1::2::3]/", False),
    ("http://[1:2:3:4:5:6:7:8:9]/", False),
    ("http://[:1]/", False),
    ("http://[::]/", True),
    ("http://[v1.fe]/", True),
    ("http://[v1.]/", False),
    ("http://[vz.x]/", False),
    ("http://a@[::1]x/", False),
    ("http://example.org:99999", True),
    ("http://exa\tmple.org", True),
    ("ht\ntp://example.org", True),
    ("a+b-c.d://host", True),
    ("-x://host", False),
    ("http:example.org", False),
    ("http:/example.org", False),
    ("http://ex\u00e4mple.org/", True),
    ("http://exa\uff0fmple.org/", False),
    ("http://[::1]]/", False),
    ("http://host/[", True),
    ("\u00e9http://x.org", False),
]


@pytest.mark.parametrize("url,expected", AWKWARD)
def test_is_valid_url_agrees_with_the_host_splitter(url, expected):
    assert host_verdict(url) == expected  # the table itself matches the host
    assert is_valid_url(url) is expected


@pytest.mark.parametrize("url,stem", [
    ("", ""),
    ("https://example.org/a/b", "https___example.org_a_b"),
    ("http://h.org:8080/p?x=1/2&y=a:b#F", "http___h.org_8080_p?x=1_2&y=a_b#F"),
    ("HTTP://Mixed.Case/%20 sp ace", "HTTP___Mixed.Case_%20 sp ace"),
])
def test_clean_url(url, stem):
    assert clean_url(url) == stem
    assert type(clean_url(url)) is str


def test_clean_url_collides_for_slash_and_colon():
    assert clean_url("http://a/b") == clean_url("http://a:b")


def test_clean_url_of_a_non_string_fails_with_the_host_error():
    with pytest.raises(AttributeError):
        clean_url(42)


def test_package_exports():
    assert utils.__all__ == ["is_valid_url", "clean_url"]
