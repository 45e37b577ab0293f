"""The character set a page's response declares reaches its page file: crawls of a loopback site
whose pages are declared in the Content-Type header, in a <meta> tag, in both (contradicting) or
in an unknown character set; the files are compared byte for byte."""

import pytest

from orvant.downloader.html import HTMLDownloader
from orvant.downloader.html import html_downloader as module
from orvant.downloader.html.scraper.scraper.spiders import PlaywrightScrapeSpider
from orvant.utils.file_utils import read_json_file
from tests.downloader.html.test_html_downloader import _FixedTime, _golden
from tests.platform.crawl.site import Server

# path -> (Content-Type, body bytes, the "content" value as the page file holds it)
PAGES = {
    "/header-latin1.html": ("text/html; charset=ISO-8859-1", b"<p>caf\xe9 \xfc\xdf</p>",
                            b"<p>caf\\u00e9 \\u00fc\\u00df</p>"),
    "/meta-cp1252.html": ("text/html", b'<meta charset="windows-1252"><p>\x93q\x94 caf\xe9</p>',
                          b'<meta charset=\\"windows-1252\\"><p>\\u201cq\\u201d caf\\u00e9</p>'),
    # The header says UTF-8, the meta Latin-1: read as UTF-8 ("caf\xc3\xa9" would be two
    # characters in Latin-1).
    "/header-utf8-meta-latin1.html": ("text/html; charset=utf-8",
                                      '<meta charset="iso-8859-1"><p>café</p>'.encode(),
                                      b'<meta charset=\\"iso-8859-1\\"><p>caf\\u00e9</p>'),
    # The header says windows-1252, the meta UTF-8: the quotes are no UTF-8 at all.
    "/header-cp1252-meta-utf8.html": ("text/html; charset=windows-1252",
                                      b'<meta charset="utf-8"><p>\x93q\x94</p>',
                                      b'<meta charset=\\"utf-8\\"><p>\\u201cq\\u201d</p>'),
    # Labels as browsers read them: ISO-8859-1 is windows-1252, a UTF-8 page labelled ASCII keeps
    # its letters (as windows-1252 reads them), a <meta> saying UTF-16 on a page without its mark
    # is UTF-8.
    "/header-latin1-quotes.html": ("text/html; charset=iso-8859-1", b"<p>\x93q\x94 \x80</p>",
                                   b"<p>\\u201cq\\u201d \\u20ac</p>"),
    "/header-ascii-utf8.html": ("text/html; charset=us-ascii", "<p>Müller</p>".encode(),
                                b"<p>M\\u00c3\\u00bcller</p>"),
    "/meta-utf16.html": ("text/html", '<meta charset="utf-16"><p>café</p>'.encode(),
                         b'<meta charset=\\"utf-16\\"><p>caf\\u00e9</p>'),
    # An unknown declaration is none: the meta decides.
    "/unknown.html": ("text/html; charset=x-no-such-set", b'<meta charset="iso-8859-1"><p>caf\xc3\xa9 \xe9!</p>',
                      b'<meta charset=\\"iso-8859-1\\"><p>caf\\u00c3\\u00a9 \\u00e9!</p>'),
    # ... and without a meta the page is UTF-8, bytes that are not UTF-8 dropped.
    "/unknown-no-meta.html": ("text/html; charset=x-no-such-set", b"<p>caf\xc3\xa9 \xe9!</p>",
                              b"<p>caf\\u00e9 !</p>"),
    # A byte-order mark outranks the header (and stays in the text).
    "/bom-utf8-header-cp1252.html": ("text/html; charset=windows-1252", b"\xef\xbb\xbf<p>caf\xc3\xa9</p>",
                                     b"\\ufeff<p>caf\\u00e9</p>"),
    "/bom-utf16le-header-utf8.html": ("text/html; charset=utf-8", b"\xff\xfe" + "<p>caf\u00e9</p>".encode("utf-16-le"),
                                      b"\\ufeff<p>caf\\u00e9</p>"),
}


_INDEX = "".join(f'<a href="{path}">{path}</a>' for path in PAGES).encode()
# The crawl spider's plain HTTP download instead of the browser's.
_PLAIN = "orvant.platform.crawl.handlers.HTTPDownloadHandler"
PLAIN = {"custom_settings": {"DOWNLOAD_HANDLERS": {"http": _PLAIN, "https": _PLAIN}}}


@pytest.fixture
def charset_site():
    pages = {path: (200, {"Content-Type": ctype}, body) for path, (ctype, body, _) in PAGES.items()}
    pages["/index.html"] = (200, {"Content-Type": "text/html"}, _INDEX)
    server = Server(pages)
    server.start()
    yield server
    server.stop()


def _file(folder, url):
    return folder / (url.replace("/", "_").replace(":", "_") + ".json")


@pytest.mark.parametrize("how", ["pages", "crawl"])
def test_each_page_is_decoded_with_what_its_response_declares(tmp_path, probe, charset_site, monkeypatch, capsys,
                                                               how):
    monkeypatch.setattr(module, "time", _FixedTime)
    if how == "pages":  # the page scrape spider, page handler called directly
        HTMLDownloader().download_from_multiple_urls([charset_site.url(path) for path in PAGES], str(tmp_path))
    else:  # the link-following spider, asynchronous page handler under the crawl rule
        HTMLDownloader(allowed_domains=["127.0.0.1"], **PLAIN).download_crawl(charset_site.url("/index.html"),
                                                                             str(tmp_path))
    assert capsys.readouterr().out == ""
    assert len(list(tmp_path.iterdir())) == len(PAGES)
    for path, (_, _, content) in PAGES.items():
        url = charset_site.url(path)
        assert _file(tmp_path, url).read_bytes() == _golden(url, content), path


def test_single_page_download_uses_the_header(tmp_path, probe, charset_site, monkeypatch):
    monkeypatch.setattr(module, "time", _FixedTime)
    url = charset_site.url("/header-latin1.html")
    HTMLDownloader().download(url, str(tmp_path))
    assert _file(tmp_path, url).read_bytes() == _golden(url, PAGES["/header-latin1.html"][2])


def test_pages_rendered_in_the_browser_keep_their_characters(tmp_path, probe, charset_site):
    """The browser hands over the rendered document in UTF-8, whatever the page declared."""
    paths = ["/header-latin1.html", "/meta-cp1252.html"]
    HTMLDownloader(spider_type=PlaywrightScrapeSpider).download_from_multiple_urls(
        [charset_site.url(p) for p in paths], str(tmp_path))
    texts = {p: read_json_file(str(_file(tmp_path, charset_site.url(p))))["content"] for p in paths}
    assert "<p>café üß</p>" in texts["/header-latin1.html"]
    assert "<p>\u201cq\u201d café</p>" in texts["/meta-cp1252.html"]


# (declared label, text, the codec that writes the page and that browsers read it with)
LABELS = [
    ("iso-8859-1", "\u201ccurly\u201d \u20ac5 caf\u00e9 \u2014 \u2122", "cp1252"),
    ("ISO_8859-1", "\u20ac caf\u00e9", "cp1252"),
    (" Latin1 ", "\u201cq\u201d", "cp1252"),
    ("latin-1", "\u2026 \u00fc", "cp1252"),
    ("us-ascii", "M\u00fcller caf\u00e9", "utf-8"),  # a UTF-8 page labelled ASCII: nothing is dropped
    ("ascii", "\u0152uvre \u2030", "cp1252"),
    ("shift_jis", "\u2460\uff5e\u9ad9 \u65e5\u672c", "cp932"),  # NEC and IBM extensions of Windows
    ("Shift-JIS", "\u2460 \u30ab\u30bf\u30ab\u30ca", "cp932"),
    ("gb2312", "\u9555\u745c\u4e1f \u4e2d\u6587", "gbk"),  # GBK characters outside GB 2312
    ("gbk", "\u9555 \U0001F600 \u4e2d", "gb18030"),  # four-byte gb18030 sequences too
    ("euc-kr", "\ub620\ubc29\uac01\ud558 \ud55c\uad6d", "cp949"),  # Windows' Korean code page
    ("big5", "\u5605 \u4e2d\u6587", "big5hkscs"),  # HKSCS
    ("iso-8859-9", "\u011f\u0131\u015f \u20ac", "cp1254"),
    ("tis-620", "\u0e20\u0e32\u0e29\u0e32 \u20ac", "cp874"),
    ("koi8-r", "\u0440\u0443\u0441\u0441\u043a\u0438\u0439", "koi8_r"),
    ("x-mac-cyrillic", "\u0440\u0443\u0441", "mac_cyrillic"),
    ("windows-1251", "\u0440\u0443\u0441 \u2116", "cp1251"),
    ("iso-8859-2", "\u0142\u00f3d\u017a", "iso8859_2"),
    ("utf-16", "caf\u00e9 \U0001F600", "utf-16-le"),  # declared in the header: little-endian
    ("utf-16be", "caf\u00e9", "utf-16-be"),
    ("x-nonsense", "caf\u00e9", "utf-8"),  # unknown: UTF-8
]


@pytest.mark.parametrize("label, text, codec", LABELS)
def test_declared_labels_are_read_as_browsers_read_them(label, text, codec):
    from orvant._core.downloader import html as native

    body = ("<p>" + text + "</p>").encode(codec)
    browser_codec = "cp1252" if label == "us-ascii" else codec
    expected = body.decode(browser_codec)
    assert native.decode_page(body, label) == expected
    # Nothing declared by the response: the same label in a <meta> of the page.
    if not codec.startswith("utf-16"):
        meta = f'<meta charset="{label}">'.encode("ascii") + body
        assert native.decode_page(meta, "") == meta.decode(browser_codec)


@pytest.mark.parametrize("body, expected", [
    # A <meta> that says UTF-16 on a page without a UTF-16 byte-order mark: UTF-8.
    ('<meta charset="utf-16"><p>caf\u00e9 \u00fc</p>'.encode(), '<meta charset="utf-16"><p>caf\u00e9 \u00fc</p>'),
    ('<meta http-equiv="Content-Type" content="text/html; charset=UTF-16LE"><p>\u00e9</p>'.encode(),
     '<meta http-equiv="Content-Type" content="text/html; charset=UTF-16LE"><p>\u00e9</p>'),
    # ... with the mark it is UTF-16 (the mark kept as the page has it).
    (b"\xff\xfe" + '<meta charset="utf-16"><p>\u00e9</p>'.encode("utf-16-le"),
     '\ufeff<meta charset="utf-16"><p>\u00e9</p>'),
    # x-user-defined in a <meta> means windows-1252.
    (b'<meta charset="x-user-defined"><p>\x80 caf\xe9</p>', '<meta charset="x-user-defined"><p>\u20ac caf\u00e9</p>'),
])
def test_meta_declarations_that_cannot_be_true(body, expected):
    from orvant._core.downloader import html as native

    assert native.decode_page(body, "") == expected


def test_x_user_defined_declared_by_the_response():
    from orvant._core.downloader import html as native

    assert native.decode_page(b"a\x80\xff", "x-user-defined") == "a\uf780\uf7ff"


@pytest.mark.parametrize("content_type, body", [
    ("text/html; charset=iso-8859-1", "<p>\u201cq\u201d \u20ac caf\u00e9</p>".encode("cp1252")),
    ("text/html; charset=us-ascii", "<p>M\u00fcller</p>".encode()),
    ("text/html; charset=gb2312", "<p>\u9555\u4e2d</p>".encode("gbk")),
    ("text/html; charset=shift_jis", "<p>\u2460\u65e5</p>".encode("cp932")),
    ("text/html", b'<meta charset="latin1"><p>\x93q\x94</p>'),
])
def test_crawl_responses_read_text_as_the_peer_does(content_type, body):
    """The framework's responses decode as Scrapy's (w3lib's label translations agree with the
    web's table for these labels)."""
    from scrapy.http import HtmlResponse as PeerResponse

    from orvant.platform.crawl import HtmlResponse

    ours = HtmlResponse("http://h.test/", headers={"Content-Type": content_type}, body=body)
    peer = PeerResponse("http://h.test/", headers={"Content-Type": content_type}, body=body)
    assert ours.text == peer.text
    assert ours.encoding == peer.encoding


def test_the_executor_gives_each_pair_its_declared_charset(probe, charset_site):
    from orvant.downloader.html.scraper.web_scraper_executor import WebScraperExecutor

    declared = {  # what each response declares: its header's label; a <meta> is no declaration
        "/header-latin1.html": "iso-8859-1",
        "/meta-cp1252.html": None,
        "/header-utf8-meta-latin1.html": "utf-8",
        "/unknown.html": "x-no-such-set",
    }
    executor = WebScraperExecutor([charset_site.url(p) for p in declared])
    pairs = executor.get_url_content_pairs()
    assert len(executor.charsets) == len(pairs) == len(declared)
    assert all(type(content) is bytes for _, content in pairs)  # the pairs' shape is unchanged
    got = {url: charset for (url, _), charset in zip(pairs, executor.charsets)}
    assert got == {charset_site.url(p): c for p, c in declared.items()}


# Which encoding a body is read with: byte-order mark x the response's label x the page's <meta>.
# A page without a mark is written in windows-1252, so that reading it as anything else shows.
MARKS = {"no mark": (b"", "cp1252"), "UTF-8 mark": (b"\xef\xbb\xbf", "utf-8"),
         "UTF-16LE mark": (b"\xff\xfe", "utf-16-le"), "UTF-16BE mark": (b"\xfe\xff", "utf-16-be")}
HEADER_LABELS = [None, "utf-8", "windows-1252", "utf-16", "bogus"]
META_LABELS = [None, "windows-1252", "bogus"]
CASES = [(mark, header, meta) for mark in MARKS for header in HEADER_LABELS for meta in META_LABELS
         # the peer reads a "utf-16" header big-endian, browsers little-endian: only its mark decides here
         if not (header == "utf-16" and mark == "no mark")]


def _case_page(mark, meta):
    bom, codec = MARKS[mark]
    head = "" if meta is None else f'<meta charset="{meta}">'
    text = f'<html><head>{head}</head><body><p>caf\u00e9 \u201cq\u201d</p><a href="caf\u00e9.html">caf\u00e9</a></body></html>'
    return bom + text.encode(codec)


def _peer(header, body):
    from scrapy.http import HtmlResponse as PeerResponse
    from scrapy.linkextractors import LinkExtractor as PeerExtractor
    from w3lib.encoding import html_to_unicode

    content_type = "text/html" if header is None else f"text/html; charset={header}"
    encoding, text = html_to_unicode(content_type, body)
    # The peer's response would guess an encoding that nothing declares: it is given the one read.
    peer_response = PeerResponse("http://h.test/dir/page.html", body=body, encoding=encoding)
    return content_type, text, [(link.url, link.text) for link in PeerExtractor().extract_links(peer_response)]


@pytest.mark.parametrize("mark, header, meta", CASES)
def test_a_body_is_read_by_its_mark_then_its_label_then_its_meta(tmp_path, mark, header, meta):
    from orvant._core.downloader import html as native
    from orvant.platform.crawl import HtmlResponse, LinkExtractor

    body = _case_page(mark, meta)
    content_type, text, links = _peer(header, body)
    # the crawl response's text
    response = HtmlResponse("http://h.test/dir/page.html", headers={"Content-Type": content_type}, body=body)
    assert response.text == text
    # the link extractor: the page's one link, its text decoded as the page is
    ours = [(link.url, link.text) for link in LinkExtractor().extract_links(response)]
    assert ours == links
    assert len(ours) == 1
    # the page file, with what the response declared: a mark stays as U+FEFF, bytes that are not
    # valid in the encoding are dropped where the text has U+FFFD
    expected = ("\ufeff" if MARKS[mark][0] else "") + text.replace("\ufffd", "")
    native.save_page_file({"content": ""}, str(tmp_path), "page", body, response.declared_charset or "")
    assert read_json_file(str(tmp_path / "page.json"))["content"] == expected
    assert native.decode_page(body, response.declared_charset or "") == expected
