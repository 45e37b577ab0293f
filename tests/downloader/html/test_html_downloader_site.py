"""The web road end to end on the loopback site: crawl, page files, HTML loader, parser, chunker."""

import base64
import http.server
import logging
import os
import threading

import pytest

from orvant.chunker.structured_element.structured_element_chunker import StructuredElementChunker
from orvant.downloader.html import HTMLDownloader
from orvant.downloader.html.exception import ItemScrapeFailedException
from orvant.downloader.html.scraper.scraper.spiders import PlaywrightScrapeSpider
from orvant.downloader.html.utils import clean_url
from orvant.loader.html.flat.html_flat_loader import HTMLFlatLoader
from orvant.parser.html.flat.html_flat_parser import HTMLFlatParser
from orvant.utils.file_utils import read_json_file
from tests.platform.crawl.site import Server, Trickle

# The crawl and sitemap spiders render pages in the headless browser by default; these crawls take
# the plain HTTP download instead.
_PLAIN = "orvant.platform.crawl.handlers.HTTPDownloadHandler"
PLAIN = {"custom_settings": {"DOWNLOAD_HANDLERS": {"http": _PLAIN, "https": _PLAIN}}}


def test_crawl_then_load_parse_and_chunk_every_page(tmp_path, probe, site, capsys):
    out = tmp_path / "pages"
    HTMLDownloader(allowed_domains=["127.0.0.1"], **PLAIN).download_crawl(site.url("/index.html"), str(out))
    names = sorted(os.listdir(out))
    sources = {read_json_file(str(out / n))["element_metadata"]["source"] for n in names}
    # HTML pages of the site reached by links (the start page itself is not reported); the PDF and text pages, the 404 and the outside
    # site are not kept.
    for path in ("/page1.html", "/page2.html", "/page3.html", "/final.html", "/base/page.html", "/based/target.html"):
        assert site.url(path) in sources
    assert not any(s.endswith((".pdf", ".txt", "/missing.html")) or "localhost" in s for s in sources)
    titles = set()
    for name in names:
        page = read_json_file(str(out / name))
        assert list(page) == ["element_metadata", "content"]
        assert page["element_metadata"]["source_type"] == "html"
        loaded = HTMLFlatLoader().load(page["content"], element_metadata=page["element_metadata"])
        parsed = HTMLFlatParser().parse(loaded)
        chunks = StructuredElementChunker().chunk(parsed)
        assert chunks, name
        assert all(c["metadata"]["source"] == page["element_metadata"]["source"] for c in loaded)
        titles.update(e["text"] for e in parsed if e["structure"] == "title")
    assert {"Page 1", "Page 2", "Final"} <= titles


def test_sitemap_download_and_links_on_the_site(tmp_path, probe, site):
    downloader = HTMLDownloader(**PLAIN)
    downloader.download_sitemap(site.url("/sitemap_index.xml"), str(tmp_path / "pages"))
    sources = {read_json_file(str(tmp_path / "pages" / n))["element_metadata"]["source"]
               for n in os.listdir(tmp_path / "pages")}
    assert {site.url("/page1.html"), site.url("/page2.html"), site.url("/page3.html")} <= sources
    downloader.download_sitemap_links(site.url("/sitemap_index.xml"), str(tmp_path))
    [listing] = [n for n in os.listdir(tmp_path) if n.endswith("_sitemap_links.txt")]
    links = (tmp_path / listing).read_text().split("\n")
    assert site.url("/page1.html") in links and site.url("/page3.html") in links
    assert downloader.kwargs == PLAIN


@pytest.fixture
def flaky_site():
    """A site whose page /flaky answers 503 the first time it is asked for, then the page."""
    asked = []

    def answer(path, query):
        if path != "/flaky.html":
            return None
        asked.append(path)
        if len(asked) == 1:
            return 503, {"Content-Type": "text/html"}, b"<html><body>busy, try again</body></html>"
        return 200, {"Content-Type": "text/html; charset=utf-8"}, b"<html><body><p>kept at last</p></body></html>"

    server = Server(dynamic=answer)
    server.httpd.pages = {
        "/start.html": (200, {"Content-Type": "text/html"}, b'<html><body><a href="/flaky.html">f</a></body></html>'),
        "/sitemap.xml": (200, {"Content-Type": "application/xml"},
                         f"<urlset><url><loc>{server.url('/flaky.html')}</loc></url></urlset>".encode()),
    }
    server.asked = asked
    server.start()
    yield server
    server.stop()


@pytest.mark.parametrize("operation, start", [
    ("download_from_multiple_urls", "/flaky.html"),  # the browser scrape spider
    ("download_crawl", "/start.html"),  # the crawl spider's default: every page in the browser
    ("download_sitemap", "/sitemap.xml"),  # the sitemap spider's default: every page in the browser
])
def test_a_page_that_answers_503_once_is_kept_in_the_browser(tmp_path, probe, flaky_site, operation, start):
    options = {"spider_type": PlaywrightScrapeSpider} if operation == "download_from_multiple_urls" else {}
    getattr(HTMLDownloader(**options), operation)([flaky_site.url(start)], str(tmp_path))
    url = flaky_site.url("/flaky.html")
    page = read_json_file(str(tmp_path / (clean_url(url) + ".json")))
    assert "<p>kept at last</p>" in page["content"]
    assert len(flaky_site.asked) == 2


@pytest.mark.parametrize("path, cause", [
    ("/missing.html", "HTTP status 404"),
    ("/slow/x?s=3", "timed out"),
])
def test_a_single_download_that_fails_says_why(tmp_path, probe, site, path, cause):
    url = site.url(path)
    downloader = HTMLDownloader(custom_settings={"DOWNLOAD_TIMEOUT": 0.5, "RETRY_TIMES": 0})
    with pytest.raises(ItemScrapeFailedException) as raised:
        downloader.download(url, str(tmp_path))
    assert raised.value.message.startswith(f"Failed to download web content: {url}: ")
    assert cause in raised.value.message
    assert str(raised.value) == raised.value.message


def _refused_origin():
    """An address on 127.0.0.1 where nothing listens."""
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return f"127.0.0.1:{s.getsockname()[1]}"


@pytest.mark.parametrize("where, cause", [
    ("site", "HTTP status 500"),
    ("refused", "Couldn't connect to server"),
])
def test_a_password_in_the_address_stays_out_of_the_failure(tmp_path, probe, site, caplog, capsys, where, cause):
    origin = f"127.0.0.1:{site.port}" if where == "site" else _refused_origin()
    url = f"http://bob:PassW0rd@{origin}/error.html"
    caplog.set_level(logging.DEBUG)
    downloader = HTMLDownloader(custom_settings={"RETRY_TIMES": 0})
    with pytest.raises(ItemScrapeFailedException) as raised:
        downloader.download(url, str(tmp_path))
    assert raised.value.message.startswith(f"Failed to download web content: http://***@{origin}/error.html: ")
    assert cause in raised.value.message
    downloader.download_sitemap_links(url, str(tmp_path))
    downloader.download_from_multiple_urls([url], str(tmp_path))
    shown = [str(raised.value), repr(raised.value), caplog.text, *capsys.readouterr()]
    assert [text for text in shown if "PassW0rd" in text] == []
    assert "http://***@" in caplog.text


@pytest.mark.parametrize("path, cause", [
    ("/no-such-sitemap.xml", "HTTP status 404"),
    ("/not_a_sitemap", "not a valid sitemap"),
])
def test_sitemap_links_of_a_sitemap_that_cannot_be_had_are_logged(tmp_path, probe, site, caplog, path, cause):
    with caplog.at_level(logging.ERROR):
        HTMLDownloader().download_sitemap_links([site.url(path), site.url("/sitemap1.xml")], str(tmp_path))
    [listing] = [n for n in os.listdir(tmp_path) if n.endswith("_sitemap_links.txt")]
    assert site.url("/page2.html") in (tmp_path / listing).read_text().split("\n")
    errors = [r.getMessage() for r in caplog.records if r.levelno == logging.ERROR]
    assert errors == [f"Could not fetch or read {site.url(path)} for the sitemap links: {cause}"]


DIALOGS = b"""<html><head><title>asking</title></head><body><p id="p">before</p>
<script>alert('hello'); var answer = confirm('sure?'); var given = prompt('name?');
document.getElementById('p').textContent = 'after dialogs: ' + answer + ' ' + given;</script></body></html>"""


def test_pages_that_open_dialogs_are_kept_in_the_browser(tmp_path, probe, browser_pages):
    url = browser_pages.url("/dialogs.html")
    HTMLDownloader(spider_type=PlaywrightScrapeSpider,
                   custom_settings={"PLAYWRIGHT_DEFAULT_NAVIGATION_TIMEOUT": 30000}).download(url, str(tmp_path))
    page = read_json_file(str(tmp_path / (clean_url(url) + ".json")))
    assert "after dialogs: false null" in page["content"]


@pytest.fixture
def browser_pages():
    server = Server({"/dialogs.html": (200, {"Content-Type": "text/html"}, DIALOGS)})
    server.start()
    yield server
    server.stop()


def test_links_to_one_page_fetch_and_save_it_once(tmp_path, probe):
    """Links that differ only in a fragment or in the spelling of a character name one page."""
    page = {"Content-Type": "text/html; charset=utf-8"}
    links = ["/p.html#top", "/p.html", "/p.html#end", "/%7Euser/", "/~user/", "/%7euser/#bio", "/q?b=2&a=1", "/q?a=1&b=2"]
    start = "<html><body>" + "".join(f'<a href="{h}">{h}</a>' for h in links) + "</body></html>"
    server = Server({
        "/start.html": (200, page, start.encode()),
        "/p.html": (200, page, b"<html><body><p>the p page</p></body></html>"),
        "/~user/": (200, page, b"<html><body><p>the user page</p></body></html>"),
        "/%7Euser/": (200, page, b"<html><body><p>the user page</p></body></html>"),
        "/%7euser/": (200, page, b"<html><body><p>the user page</p></body></html>"),
        "/q": (200, page, b"<html><body><p>the query page</p></body></html>"),
    }).start()
    try:
        HTMLDownloader(**PLAIN).download_crawl(server.url("/start.html"), str(tmp_path))
        hits = dict(server.state.hits)
    finally:
        server.stop()
    assert hits.get("/p.html") == 1
    assert sum(hits.get(p, 0) for p in ("/~user/", "/%7Euser/", "/%7euser/")) == 1
    assert sum(n for p, n in hits.items() if p.startswith("/q?")) == 1
    sources = sorted(read_json_file(str(tmp_path / n))["element_metadata"]["source"] for n in os.listdir(tmp_path))
    assert len(sources) == 3
    assert server.url("/p.html") in sources
    assert not any("#" in s for s in sources)
    for source in sources:
        assert os.path.exists(tmp_path / (clean_url(source) + ".json"))


def test_slow_pages_under_a_lowered_page_limit_all_arrive(tmp_path, probe, capfd):
    # Twelve pages of 1.5 MB in flight together pass a per-page limit of 4 MB many times over; the
    # limit is the page's, not that of the bodies in flight.
    site = Trickle(1_500_000, steps=30, pause=0.03)
    urls = [f"{site.origin}/p{i}.html" for i in range(12)]
    try:
        HTMLDownloader(custom_settings={"DOWNLOAD_MAXSIZE": 4_000_000}).download_from_multiple_urls(
            urls, str(tmp_path / "out"))
    finally:
        site.stop()
    sources = {read_json_file(str(tmp_path / "out" / n))["element_metadata"]["source"]
               for n in os.listdir(tmp_path / "out")}
    assert sources == set(urls)
    captured = capfd.readouterr()
    assert "Cancelling" not in captured.err + captured.out


# A user name and a password (written with an escape, "@" in it) that no page of the site holds.
USER, PASSWORD, PASSWORD_READ = "bobuser9", "Pa%40ssW0rd7", "Pa@ssW0rd7"


def _with_user(url):
    return url.replace("http://", f"http://{USER}:{PASSWORD}@", 1)


@pytest.mark.parametrize("operation, start, saved", [
    ("download", "/page1.html", ["/page1.html"]),
    ("download_from_multiple_urls", "/page2.html", ["/page2.html"]),
    ("download_crawl", "/index.html", ["/page1.html", "/final.html"]),  # links resolved against the start
    ("download_sitemap", "/with_user.xml", ["/page3.html"]),  # locations that carry user information
    ("download_sitemap_links", "/with_user.xml", ["/page3.html"]),
])
def test_no_credential_of_an_address_is_saved_with_its_pages(tmp_path, probe, site, operation, start, saved):
    site.httpd.pages["/with_user.xml"] = (200, {"Content-Type": "application/xml"}, (
        f"<urlset><url><loc>{_with_user(site.url('/page3.html'))}</loc></url></urlset>").encode())
    out = tmp_path / "out"
    out.mkdir()
    getattr(HTMLDownloader(allowed_domains=["127.0.0.1"], **PLAIN), operation)(_with_user(site.url(start)), str(out))
    names = os.listdir(out)
    if operation == "download_sitemap_links":
        [listing] = names
        urls = (out / listing).read_text().split("\n")
    else:
        urls = [read_json_file(str(out / name))["element_metadata"]["source"] for name in names]
        # the page file is named after the URL it is saved under, then a tag of the user information
        assert all(name.endswith(".json") for name in names)
        assert sorted(name[:-len(".json")].rsplit("-", 1)[0] for name in names) == sorted(clean_url(url) for url in urls)
        for name in names:  # and every record the page gives carries that URL on
            page = read_json_file(str(out / name))
            records = HTMLFlatLoader().load(page["content"], element_metadata=page["element_metadata"])
            assert {r["metadata"]["source"] for r in records} == {page["element_metadata"]["source"]}
    assert {site.url(path) for path in saved} <= set(urls)
    assert not [url for url in urls if "@" in url]
    written = [*names, *((out / name).read_text(errors="replace") for name in names)]
    assert [text for text in written for secret in (USER, PASSWORD, PASSWORD_READ) if secret in text] == []


class _Mailboxes(http.server.BaseHTTPRequestHandler):
    """Answers every page with the mailbox of the user the request's basic credentials name."""

    protocol_version = "HTTP/1.1"
    boxes = {}

    def log_message(self, *args):
        pass

    def do_GET(self):
        auth = self.headers.get("Authorization", "")
        user = base64.b64decode(auth.split(" ", 1)[1]).decode().split(":")[0] if " " in auth else ""
        body = f"<html><body><p>{self.boxes.get(user, 'nobody')}</p></body></html>".encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


# Two users of one address, each with a mailbox the page shows, and a third address that differs
# from the second only in the password.
USERS = {"alice7": ("Wonder%2Fland1", "alice's mailbox"), "bob7": ("S3CRETpw", "bob's mailbox")}


@pytest.mark.parametrize("operation", ["download", "download_from_multiple_urls"])
def test_pages_of_two_users_of_one_address_keep_two_page_files(tmp_path, probe, operation):
    _Mailboxes.boxes = {user: box for user, (_, box) in USERS.items()}
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Mailboxes)
    threading.Thread(target=httpd.serve_forever, kwargs={"poll_interval": 0.02}, daemon=True).start()
    plain = f"http://127.0.0.1:{httpd.server_address[1]}/inbox"
    urls = [plain.replace("http://", f"http://{user}:{password}@") for user, (password, _) in USERS.items()]
    urls.append(urls[1].replace(USERS["bob7"][0], "0ther"))
    try:
        downloader = HTMLDownloader(**PLAIN)
        if operation == "download":
            for url in urls:
                downloader.download(url, str(tmp_path))
        else:
            downloader.download_from_multiple_urls(urls, str(tmp_path))
    finally:
        httpd.shutdown()
        httpd.server_close()
    names = sorted(os.listdir(tmp_path))
    pages = [read_json_file(str(tmp_path / name)) for name in names]
    assert len(names) == 3
    boxes = [box for page in pages for _, box in USERS.values() if box in page["content"]]
    assert sorted(boxes) == ["alice's mailbox", "bob's mailbox", "bob's mailbox"]
    assert {page["element_metadata"]["source"] for page in pages} == {plain}
    secrets = [*USERS, "0ther", *(password for password, _ in USERS.values()), "Wonder/land1"]
    assert [name for name in names for secret in secrets if secret.lower() in name.lower()] == []
    # each name starts as the address's own would
    assert all(name.startswith(clean_url(plain)) for name in names)
