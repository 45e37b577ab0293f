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
    # An unknown declaration: UTF-8, bytes that are not UTF-8 dropped, the meta not consulted.
    "/unknown.html": ("text/html; charset=x-no-such-set", b'<meta charset="iso-8859-1"><p>caf\xc3\xa9 \xe9!</p>',
                      b'<meta charset=\\"iso-8859-1\\"><p>caf\\u00e9 !</p>'),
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
