"""Hostile pages and transfers through the crawl framework, each in a child process under an
address-space limit and a time bound (see hostile_harness)."""

import pytest

from hostile_harness import resident_allowance, run_code


def _repeated_then_distinct(path):
    # 100,000 links to one page, then 10 distinct ones: the repeats take no room from the others.
    path.write_bytes(b'<html><body>' + b'<a href="/">home</a>' * 100_000 +
                     b"".join(b'<a href="/p%d.html">p</a>' % i for i in range(10)) + b"</body></html>")


def _many_distinct(path):
    # 300,000 distinct links: the first ones are kept, the rest dropped with a warning.
    path.write_bytes(b"".join(b'<a href="/p%d.html">page %d</a>' % (i, i) for i in range(300_000)))


def _long_texts(path):
    # 1,000 links each holding 64 KB of text with bad bytes in it: each text kept up to its bound.
    text = ("\u20ac" * 20_000).encode() + b"\xff\xfe" + b"y" * 4_000
    path.write_bytes(b"".join(b'<a href="/t%d.html">' % i + text + b"</a>" for i in range(1_000)))


def _nested_link_elements(path):
    # 20,000 link elements nested in one another (a tag the parser does not close by itself), text
    # in each: every text goes to every open link, so the link text of the page is bounded as a whole.
    path.write_bytes(b"".join(b'<div href="/d%d.html">' % i + b"z" * 2_000 for i in range(20_000)))


_EXTRACT = """
import logging
logging.basicConfig(level=logging.WARNING)
from orvant.platform.crawl import HtmlResponse, LinkExtractor
response = HtmlResponse("http://site.example/", headers={"Content-Type": "text/html; charset=utf-8"},
                        body=open(path, "rb").read())
result = LinkExtractor(tags=%r).extract_links(response)
"""

# (name, page maker, link tags, links expected (None: some), warning expected, address MB, peak MB, seconds)
LINK_CASES = [
    ("repeated_then_distinct", _repeated_then_distinct, ("a", "area"), 11, None, 1024, 200, 30),
    ("many_distinct", _many_distinct, ("a", "area"), None, "past the bound on distinct links", 1536, 500, 60),
    ("long_texts", _long_texts, ("a", "area"), 1_000, "bound on link text", 1536, 500, 60),
    ("nested_link_elements", _nested_link_elements, ("div",), 20_000, "bound on link text", 1536, 500, 60),
]


@pytest.mark.parametrize("name, make, tags, expected, warning, memory_mb, peak_mb, seconds", LINK_CASES,
                         ids=[c[0] for c in LINK_CASES])
def test_hostile_pages_give_their_links_within_bounds(tmp_path, name, make, tags, expected, warning, memory_mb,
                                                      peak_mb, seconds):
    path = tmp_path / f"{name}.html"
    make(path)
    outcome = run_code(_EXTRACT % (tags,), path, memory_mb=memory_mb, seconds=seconds)
    assert outcome.status == "result", f"{outcome.error_type}: {outcome.message}"
    if expected is None:
        assert outcome.result_count > 0
    else:
        assert outcome.result_count == expected
    if warning is None:
        assert "WARNING" not in outcome.stderr
    else:
        assert warning in outcome.stderr
    assert outcome.peak_mb < resident_allowance(peak_mb)
