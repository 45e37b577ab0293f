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
    # One link per page whatever its spelling; a fragment makes a link of its own.
    "spellings and fragments": b"""<a href="/p.html#top">t</a><a href="/p.html">p</a><a href="/p.html#top">again</a>
        <a href="/%7Euser/">e</a><a href="/~user/">u</a><a href="q?b=2&amp;a=1">q</a><a href="q?a=1&amp;b=2">r</a>
        <a href="/%41bc">a</a><a href="/Abc">b</a><a href="#here">h</a><a href="/%2fx">s</a><a href="/%2Fx">s2</a>""",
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


def _peer_links(body, url="http://site.example/dir/page.html", encoding="utf-8"):
    from scrapy.http import HtmlResponse as PeerResponse
    from scrapy.linkextractors import LinkExtractor as PeerExtractor

    return [(link.url, link.text) for link in PeerExtractor().extract_links(PeerResponse(url, body=body,
                                                                                         encoding=encoding))]


# Anchor texts (and a href) holding bytes that are not valid in the page's character set.
BAD_BYTES = {
    "stray byte": ("utf-8", b'<a href="one.html">caf\xe9 bar</a><a href="two.html">\xc3\xa9t\xc3\xa9</a>'),
    "sequence cut short": ("utf-8", b'<a href="one.html">euro \xe2\x82</a><a href="two.html">two \xe2\x82\xac</a>'),
    "encoded surrogate": ("utf-8", b'<a href="one.html">\xed\xa0\x80x</a><a href="two.html">\xf0\x9f\x98\x80</a>'),
    "overlong and past U+10FFFF": ("utf-8", b'<a href="one.html">\xc0\xaf\xe0\x80\xaf\xf4\x90\x80\x80</a>'
                                            b'<a href="two.html">t</a>'),
    "bad byte in a href": ("utf-8", b'<a href="on\xffe.html">one</a><a href="two.html">\xc3\xa9</a>'),
    "bad byte outside links": ("utf-8", b'<p>\xff\xfe</p><a href="one.html">\xc3\xa9</a><a href="two.html">two</a>'),
    "byte cp1252 leaves undefined": ("cp1252", b'<a href="one.html">x\x81y \x80</a><a href="two.html">\xe9</a>'),
    "euc-jp": ("euc-jp", b'<a href="one.html">\xa4\xa2\xff</a><a href="two.html">\xa4\xa4</a>'),
    "utf-16 cut in a surrogate pair": ("utf-16-le", '<a href="one.html">\u00e9</a><a href="two.html">t</a>'
                                                    .encode("utf-16-le") + b"\x3d\xd8"),
}


@pytest.mark.parametrize("name", BAD_BYTES)
def test_bad_bytes_in_anchor_text_keep_every_link_and_read_as_the_peer_reads_them(name):
    charset, body = BAD_BYTES[name]
    response = page(body, headers={"Content-Type": f"text/html; charset={charset}"})
    ours = [(link.url, link.text) for link in LinkExtractor().extract_links(response)]
    assert ours == _peer_links(body, encoding=charset)
    assert len(ours) == 2


@pytest.mark.parametrize("char", ["\u00e9", "\u20ac", "\U0001f600"], ids=["2 bytes", "3 bytes", "4 bytes"])
def test_an_anchor_text_past_its_bound_is_cut_on_a_whole_character(char, caplog):
    long_text = "x" + char * (40_000 // len(char.encode()))  # far past the bound, which falls inside a character
    body = (b'<a href="bad.html">\xff</a><a href="long.html">' + long_text.encode() +
            b'</a><a href="after.html">after \xc3\xa9</a>')
    with caplog.at_level("WARNING", logger="orvant.platform.crawl.link"):
        links = LinkExtractor().extract_links(page(body))
    assert [link.url.rsplit("/", 1)[1] for link in links] == ["bad.html", "long.html", "after.html"]
    bad, long, after = (link.text for link in links)
    assert (bad, after) == ("\ufffd", "after \u00e9")
    assert long_text.startswith(long)  # whole characters only: no replacement character at the end
    assert len(long.encode()) > len(long_text.encode()) // 4
    assert "http://site.example/dir/page.html" in caplog.text


def test_repeated_links_do_not_use_up_the_bound_on_links():
    # Far more repeats of one link than the extractor keeps links, then distinct ones.
    repeats = b'<a href="/">home</a>' * 120_000
    body = b"<html><body>" + repeats + b"".join(b'<a href="/p%d.html">p</a>' % i for i in range(10)) + b"</body></html>"
    ours = [link.url for link in LinkExtractor().extract_links(page(body))]
    assert ours == [url for url, _ in _peer_links(body)]
    assert len(ours) == 11


def test_links_past_the_bound_on_distinct_links_are_dropped_with_a_warning(caplog):
    count = 100_500  # somewhat more distinct links than the extractor keeps
    body = b"".join(b'<a href="/p%d.html">p</a>' % i for i in range(count))
    with caplog.at_level("WARNING", logger="orvant.platform.crawl.link"):
        links = LinkExtractor().extract_links(page(body))
    assert 0 < len(links) < count
    assert [link.url for link in links[:3]] == [f"http://site.example/p{i}.html" for i in range(3)]
    (record,) = [r for r in caplog.records if "distinct links" in r.getMessage()]
    assert str(count - len(links)) in record.getMessage()
