"""robots.txt rules against the peer's robots.txt parser, and the link extractor against the
peer's link extractor."""

import pytest

from orvant._core.platform import crawl as native
from orvant.platform.crawl import HtmlResponse, LinkExtractor

ROBOTS = """
User-agent: *
Disallow: /private/
Allow: /private/open
Disallow: /*.json$
Disallow: /search?
Disallow: /a*b

User-agent: orvant-crawl
User-agent: otherbot
Disallow: /only-for-us/
Allow: /only-for-us/but-this

User-agent: blocked
Disallow: /
"""

PATHS = ["/", "/private/", "/private/x", "/private/open", "/private/opener", "/data.json", "/data.json?x=1",
         "/data.jsonx", "/search", "/search?q=1", "/axxb", "/ab", "/ba", "/only-for-us/", "/only-for-us/but-this",
         "/robots.txt", "/%7Eme", "/~me", "/caf%C3%A9"]
AGENTS = ["orvant-crawl/1.0", "Mozilla/5.0 (compatible; otherbot/2.1)", "blocked", "anybody", "OrVant-Crawl"]


@pytest.mark.parametrize("agent", AGENTS)
def test_robots_rules_agree_with_the_peer(agent):
    from protego import Protego

    peer = Protego.parse(ROBOTS)
    ours = native.RobotsTxt(ROBOTS)
    for path in PATHS:
        url = "http://h.example" + path
        assert ours.allowed(agent, url) == peer.can_fetch(url, agent.split("/")[0]), (agent, path)


def test_robots_without_groups_or_with_garbage_allows_everything():
    for text in ["", "Sitemap: /s.xml", "\x00\xff garbage :: lines\n" * 1000, "Disallow: /\n"]:
        assert native.RobotsTxt(text).allowed("bot", "http://h/anything")


def test_robots_sitemaps_are_collected():
    assert native.RobotsTxt("Sitemap: http://h/a.xml\nsitemap:  /b.xml \n").sitemaps == ["http://h/a.xml", "/b.xml"]


def page(body, url="http://site.example/dir/page.html", headers=None):
    return HtmlResponse(url, headers=headers or {"Content-Type": "text/html; charset=utf-8"}, body=body)


PAGES = {
    "kinds": b"""<html><body>
        <a href="rel.html">r</a><a href="/abs">a</a><a href="//other.example/p">p</a>
        <a href="mailto:x@y.example">m</a><a href="javascript:void(0)">j</a><a href="#frag">f</a>
        <a href=" spaced.html ">s</a><a href="rel.html">again</a><area href="map.html">
        <a href="img.PNG">i</a><a href="doc.pdf?x=1">d</a><a href="archive.tar.gz">t</a>
        <a href="q?a=1&amp;b=2">q</a><a href="caf\xc3\xa9.html">u</a><a href="sp ace.html">s</a>
        <a>no href</a><link href="style.css"><a href="https://secure.example/">h</a></body></html>""",
    "base": b"""<html><head><base href="http://base.example/sub/"></head><body>
        <a href="x.html">x</a><a href="../up.html">u</a><a href="/root.html">r</a></body></html>""",
    "relative base": b"""<html><head><base href="/other/"></head><body><a href="x.html">x</a></body></html>""",
    "broken markup": b"""<a href="one.html">one<a href="two.html">two</p></div><a href='three.html'>three""",
    # Fragments without <html> or <body>: every top-level element counts, not only the first.
    "sibling links": b"""<a href="one.html">1</a><a href="two.html">2</a>""",
    "text first": b"""<p>intro</p><a href="one.html">1</a>
<div><a href="two.html">2</a></div>""",
    "head parts, no html": b"""<title>t</title><base href="/d/"><a href="x.html">x</a><a href="y.html">y</a>""",
}


@pytest.mark.parametrize("name", PAGES)
def test_link_extractor_agrees_with_the_peer(name):
    from scrapy.http import HtmlResponse as PeerResponse
    from scrapy.linkextractors import LinkExtractor as PeerExtractor

    body = PAGES[name]
    ours = [link.url for link in LinkExtractor().extract_links(page(body))]
    peer_response = PeerResponse("http://site.example/dir/page.html", body=body, encoding="utf-8")
    theirs = [link.url for link in PeerExtractor().extract_links(peer_response)]
    # The peer also keeps file: and ftp: links; this crawl only ever fetches http and https.
    theirs = [u for u in theirs if u.startswith(("http://", "https://"))]
    assert ours == theirs


def test_link_text_and_nofollow():
    links = LinkExtractor().extract_links(page(b'<a href="a.html" rel="NoFollow external">Some <b>bold</b> text</a>'))
    assert [(lnk.url, lnk.text, lnk.nofollow) for lnk in links] == [
        ("http://site.example/dir/a.html", "Some bold text", True)]


def test_link_extractor_reads_the_declared_charset():
    body = '<a href="caf\xe9.html">x</a>'.encode("latin-1")
    links = LinkExtractor().extract_links(page(body, headers={"Content-Type": "text/html; charset=iso-8859-1"}))
    assert [lnk.url for lnk in links] == ["http://site.example/dir/caf%C3%A9.html"]


def test_link_extractor_options():
    body = PAGES["kinds"]
    urls = [lnk.url for lnk in LinkExtractor(allow=r"rel|map", deny=r"map").extract_links(page(body))]
    assert urls == ["http://site.example/dir/rel.html"]
    urls = [lnk.url for lnk in LinkExtractor(deny_extensions=[], allow=r"\.PNG$").extract_links(page(body))]
    assert urls == ["http://site.example/dir/img.PNG"]
    urls = [lnk.url for lnk in LinkExtractor(tags="area").extract_links(page(body))]
    assert urls == ["http://site.example/dir/map.html"]
    urls = [lnk.url for lnk in LinkExtractor(unique=False, allow="rel").extract_links(page(body))]
    assert urls == ["http://site.example/dir/rel.html"] * 2
    urls = [lnk.url for lnk in LinkExtractor(allow_domains=["other.example"]).extract_links(page(body))]
    assert urls == ["http://other.example/p"]
