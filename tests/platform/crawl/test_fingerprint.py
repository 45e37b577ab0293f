"""The duplicate filter's view of URLs, against the peer framework's canonical form and request
fingerprint."""

import itertools

import pytest

from orvant._core.platform import crawl as _native

# Groups of URLs; the peer decides which of them name one request.
SPELLINGS = [
    ("http://h.example/p.html", "http://h.example/p.html#top", "http://h.example/p.html#"),
    ("http://h.example/%7Euser/", "http://h.example/~user/", "http://h.example/%7euser/"),
    ("http://h.example/%41bc", "http://h.example/Abc", "http://h.example/abc"),
    ("http://h.example/a%2fb", "http://h.example/a%2Fb", "http://h.example/a/b"),
    ("http://h.example/a%3Fb", "http://h.example/a?b"),
    ("http://h.example/a%20b", "http://h.example/a b", "http://h.example/a+b"),
    ("http://h.example/caf%c3%a9", "http://h.example/caf\u00e9", "http://h.example/caf%E9"),
    ("http://h.example/%3B%3D%40%21%2A", "http://h.example/;=@!*", "http://h.example/%5B%5D", "http://h.example/[]"),
    ("http://h.example/%7B%7D", "http://h.example/{}", "http://h.example/%25", "http://h.example/%"),
    ("http://h.example/?b=2&a=1", "http://h.example/?a=1&b=2", "http://h.example/?a=1;b=2", "http://h.example/?&a=1&&b=2"),
    ("http://h.example/?q=a+b", "http://h.example/?q=a%20b", "http://h.example/?q=a%2Bb", "http://h.example/?q=a b"),
    ("http://h.example/?a", "http://h.example/?a=", "http://h.example/?a=%7E", "http://h.example/?a=~"),
    ("http://h.example/?a=1&a=0", "http://h.example/?a=0&a=1", "http://h.example/?a=b=c", "http://h.example/?a=b%3Dc"),
    ("http://h.example/?x=%2F%3F", "http://h.example/?x=/?", "http://h.example/?x=caf\u00e9", "http://h.example/?x=%e9"),
    ("HTTP://H.Example", "http://h.example/", "http://h.example/?", "http://h.example:80/"),
    ("http://h.example/%zz%", "http://h.example/%25zz%25", "http://h.example/?a=%4", "http://h.example/?a=%254"),
    ("http://h.example/a", "http://h.example/A", "http://h.example/a/", "https://h.example/a"),
]

URLS = sorted({u for group in SPELLINGS for u in group})


@pytest.mark.parametrize("url", URLS)
def test_canonical_form_is_the_peers(url):
    from w3lib.url import canonicalize_url as peer_canonical

    assert _native.canonicalize_url(url) == peer_canonical(url)


@pytest.mark.parametrize("group", SPELLINGS, ids=lambda g: g[0])
def test_duplicate_decisions_are_the_peers(group):
    from scrapy import Request as PeerRequest
    from scrapy.utils.request import fingerprint as peer_fingerprint

    for a, b in itertools.combinations(group, 2):
        ours = _native.fingerprint("GET", a, b"") == _native.fingerprint("GET", b, b"")
        theirs = peer_fingerprint(PeerRequest(a)) == peer_fingerprint(PeerRequest(b))
        assert ours == theirs, (a, b)
    # A body or another method is another request.
    a = group[0]
    assert _native.fingerprint("GET", a, b"") != _native.fingerprint("POST", a, b"")
    assert _native.fingerprint("POST", a, b"x") != _native.fingerprint("POST", a, b"y")
