"""The browser, Zyte and PDF-print spiders: the Zyte spider against a stand-in of the API, the
browser ones against a loopback site in the headless browser (each browser crawl waits the
spiders' fixed 5 s per page, so they are few)."""

import base64
import json
import logging
import os
import threading

import pytest

from orvant._core.platform.crawl import user_info_tag
from orvant.downloader.html.scraper.scraper.spiders import (
    CrawlPDFSpider,
    PlaywrightScrapeSpider,
    ZyteScrapeSpider,
)
from orvant.downloader.html.utils.web_utils import clean_url
from orvant.loader.pdf.pymupdf_loader import PyMuPDFLoader
from orvant.platform.crawl import CrawlerProcess
from tests.platform.crawl.site import Server
from tests.standin_services import StandIn


def crawl(spidercls, **options):
    process = CrawlerProcess()
    crawler = process.crawl(spidercls, **options)
    process.start()
    return crawler


def crawl_within(seconds, spidercls, **options):
    """Runs the crawl in a thread; fails when it has not ended in time."""
    errors = []

    def run():
        try:
            crawl(spidercls, **options)
        except BaseException as e:  # handed to the test below
            errors.append(e)

    worker = threading.Thread(target=run, daemon=True)
    worker.start()
    worker.join(seconds)
    assert not worker.is_alive(), f"the crawl did not end within {seconds} s"
    if errors:
        raise errors[0]


# No adaptive throttle: retries follow at once.
NO_THROTTLE = {"AUTOTHROTTLE_ENABLED": False}


# --- Zyte ---------------------------------------------------------------------------------------

@pytest.fixture
def zyte():
    api = StandIn()

    def extract(request):
        asked = json.loads(request.body)
        if asked["url"].endswith("/refused"):
            return 422, {"title": "Unprocessable", "detail": "cannot render"}
        return 200, {"url": asked["url"] + "?final", "statusCode": 200,
                     "browserHtml": f"<html><body>rendered {asked['url']} é</body></html>"}

    api.routes["/v1/extract"] = extract
    yield api
    api.close()


@pytest.mark.parametrize("option_key", ["key-from-option", ""])
def test_zyte_spider_sends_each_page_through_the_api(zyte, reports, tmp_path, caplog, option_key):
    settings_key = "key-from-custom-settings"
    log = tmp_path / "crawl.log"
    urls = ["http://site.invalid/a", "http://site.invalid/b", "http://site.invalid/refused"]
    with caplog.at_level(logging.DEBUG):
        crawl(ZyteScrapeSpider, start_urls=urls, callback=reports, zyte_api_key=option_key,
              custom_settings={"ZYTE_API_KEY": settings_key, "ZYTE_API_URL": zyte.url + "/v1/extract",
                               "LOG_LEVEL": "DEBUG", "LOG_FILE": str(log)})
    expected_auth = "Basic " + base64.b64encode((option_key + ":").encode()).decode()
    assert sorted(json.loads(r.body)["url"] for r in zyte.requests) == urls
    for request in zyte.requests:
        assert request.method == "POST"
        assert request.headers["Authorization"] == expected_auth
        assert json.loads(request.body)["browserHtml"] is True
    # the HTML comes back as UTF-8 bytes under the page's final URL; the refused page is not reported
    assert sorted(reports.got) == [(u + "?final", f"<html><body>rendered {u} é</body></html>".encode())
                                   for u in urls[:2]]
    text = log.read_text()
    assert "http://site.invalid/refused" in text  # the failure is in the crawl log ...
    for secret in {option_key, settings_key} - {""}:
        assert secret not in text  # ... without the key
        assert not any(secret in m for m in caplog.messages)


def test_zyte_spider_reports_non_html_bodies_and_keeps_its_pipelines_inert(zyte, reports):
    zyte.routes["/v1/extract"] = (200, {"url": "http://site.invalid/data.json", "statusCode": 200,
                                        "browserHtml": '{"not": "html"}'})
    crawl(ZyteScrapeSpider, start_urls=["http://site.invalid/data.json"], callback=reports, zyte_api_key="k",
          custom_settings={"ZYTE_API_URL": zyte.url + "/v1/extract", "LOG_LEVEL": "WARNING"})
    assert reports.got == [("http://site.invalid/data.json", b'{"not": "html"}')]
    assert "ITEM_PIPELINES" in ZyteScrapeSpider.custom_settings


def test_zyte_spider_without_any_key_fails_each_page_clearly(zyte, reports, caplog):
    with caplog.at_level(logging.ERROR):
        crawl(ZyteScrapeSpider, start_urls=["http://site.invalid/a"], callback=reports,
              custom_settings={"ZYTE_API_URL": zyte.url + "/v1/extract"})
    assert reports.got == [] and zyte.requests == []
    assert any("ZYTE_API_KEY" in m for m in caplog.messages)


@pytest.mark.parametrize("first", [
    (429, {"title": "Too Many Requests", "detail": "slow down"}),  # the API itself: rate limited
    (503, {"title": "Service Unavailable"}),  # the API itself: overloaded
    (200, {"url": "http://site.invalid/a", "statusCode": 503, "browserHtml": "<p>busy</p>"}),  # the page
])
def test_zyte_spider_keeps_a_page_that_fails_once(zyte, reports, caplog, first):
    answers = [first]

    def extract(request):
        if answers:
            return answers.pop()
        return 200, {"url": "http://site.invalid/a", "statusCode": 200, "browserHtml": "<p>at last</p>"}

    zyte.routes["/v1/extract"] = extract
    with caplog.at_level(logging.DEBUG):
        crawl(ZyteScrapeSpider, start_urls=["http://site.invalid/a"], callback=reports, zyte_api_key="k",
              custom_settings={"ZYTE_API_URL": zyte.url + "/v1/extract", "LOG_LEVEL": "DEBUG", **NO_THROTTLE})
    assert reports.got == [("http://site.invalid/a", b"<p>at last</p>")]
    assert len(zyte.requests) == 2
    assert any(m.startswith("Retrying <GET http://site.invalid/a> (failed 1 times): ") for m in caplog.messages)


def test_zyte_spider_gives_up_after_the_retries_and_does_not_retry_a_refusal(zyte, reports, caplog):
    zyte.routes["/v1/extract"] = lambda request: (
        (422, {"title": "Unprocessable"}) if json.loads(request.body)["url"].endswith("/refused")
        else (429, {"title": "Too Many Requests"}))
    with caplog.at_level(logging.DEBUG):
        crawl(ZyteScrapeSpider, start_urls=["http://site.invalid/busy", "http://site.invalid/refused"],
              callback=reports, zyte_api_key="k",
              custom_settings={"ZYTE_API_URL": zyte.url + "/v1/extract", **NO_THROTTLE})
    asked = [json.loads(r.body)["url"] for r in zyte.requests]
    assert sorted(asked) == ["http://site.invalid/busy"] * 3 + ["http://site.invalid/refused"]
    assert reports.got == []
    assert any(m.startswith("Gave up retrying <GET http://site.invalid/busy> (failed 3 times): ")
               for m in caplog.messages)


# --- PDF names ----------------------------------------------------------------------------------

def test_pdf_names_are_cut_cleaned_urls_made_unique_with_a_hash():
    spider = CrawlPDFSpider(start_urls=[])
    long_a = "http://127.0.0.1:8000/" + "x" * 80 + "/a.html"
    long_b = "http://127.0.0.1:8000/" + "x" * 80 + "/b.html"
    short = "http://h/p.html"
    wide = "http://h/" + "é" * 200
    assert spider._pdf_path(short) == clean_url(short) + ".pdf"
    first = spider._pdf_path(long_a)
    assert first == clean_url(long_a)[:60] + ".pdf" and len(first) == 64
    second = spider._pdf_path(long_b)
    assert second != first and second.startswith(clean_url(long_b)[:60]) and second.endswith(".pdf")
    names = [spider._pdf_path(wide), spider._pdf_path(wide + "2")]
    assert len(set(names)) == 2 and all(len(n.encode()) <= 255 for n in names)
    # another crawl starts afresh
    assert CrawlPDFSpider(start_urls=[])._pdf_path(long_b) == first



def test_pdf_names_carry_no_user_information_and_keep_users_apart():
    with_user = "http://bobuser9:Pa%40ss@h/" + "x" * 80
    users = [with_user, with_user.replace("Pa%40ss", "other"), with_user.replace("bobuser9:Pa%40ss", "carol5")]
    spider = CrawlPDFSpider(start_urls=[])
    names = [spider._pdf_path(url) for url in users]
    # each user's prints have names of their own, in one crawl and in crawls of one user each
    alone = [CrawlPDFSpider(start_urls=[])._pdf_path(url) for url in users]
    assert len(set(names)) == len(set(alone)) == 3
    assert alone[0] == names[0] == clean_url("http://h/" + "x" * 80)[:60] + f"-{user_info_tag(with_user)}.pdf"
    assert CrawlPDFSpider(start_urls=[])._pdf_path("http://h/" + "x" * 80) == clean_url("http://h/" + "x" * 80)[:60] + ".pdf"
    assert not [name for name in names + alone for secret in ("bobuser9", "Pa%40ss", "Pa@ss", "other", "carol5")
                if secret in name]


# --- the headless browser -----------------------------------------------------------------------

LATE = b"""<html><head><title>late</title></head><body><div id="box">early</div>
<script>window.addEventListener('load', () => setTimeout(() => {
  document.getElementById('box').textContent = 'built by script after load'; }, 300));</script></body></html>"""


@pytest.fixture
def browser_site():
    server = Server()
    server.start()
    yield server
    server.stop()


def test_browser_spider_reports_the_rendered_page(browser_site, reports):
    site = browser_site
    site.httpd.pages = {
        "/late": (200, {"Content-Type": "text/html; charset=utf-8"}, LATE),
        "/plain": (200, {"Content-Type": "text/plain"}, b"just text"),
    }
    crawl_within(120, PlaywrightScrapeSpider, start_urls=[site.url("/late"), site.url("/plain")], callback=reports,
                 custom_settings={"LOG_LEVEL": "WARNING"})
    got = dict(reports.got)
    assert set(got) == {site.url("/late"), site.url("/plain")}
    assert b"built by script after load" in got[site.url("/late")]
    assert b"early" not in got[site.url("/late")]
    assert got[site.url("/plain")] == b""


def page(title, links=()):
    anchors = "".join(f'<a href="{href}">{href}</a>' for href in links)
    return (200, {"Content-Type": "text/html; charset=utf-8"},
            f"<html><head><title>{title}</title></head><body><h1>{title}</h1>{anchors}</body></html>".encode())


def test_pdf_spider_prints_followed_pages_and_closes_every_page(browser_site, reports, tmp_path, monkeypatch,
                                                                caplog):
    site = browser_site
    long_dir = "/" + "d" * 70
    followed = [long_dir + "/one.html", long_dir + "/two.html", "/short.html"]
    pages = {"/start0": page("start", followed + ["/data.txt", "/missing.html"]),
             "/data.txt": (200, {"Content-Type": "text/plain"}, b"plain"),
             "/missing.html": (404, {"Content-Type": "text/html"}, b"gone")}
    for path in followed:
        pages[path] = page("Printed " + path.rsplit("/", 1)[1])
    # ten start pages for eight page slots: every kept start page must be given back
    starts = ["/start0"] + [f"/leaf{i}" for i in range(1, 10)]
    for path in starts[1:]:
        pages[path] = page("leaf " + path)
    site.httpd.pages = pages
    monkeypatch.chdir(tmp_path)
    with caplog.at_level(logging.INFO):
        crawl_within(150, CrawlPDFSpider, start_urls=[site.url(p) for p in starts], callback=reports,
                     custom_settings={"LOG_LEVEL": "INFO"})

    got = dict(reports.got)
    assert set(got) == {site.url(p) for p in followed + ["/data.txt"]}
    assert got[site.url("/data.txt")] == b""
    files = sorted(os.listdir(tmp_path))
    assert len(files) == 3  # the two pages sharing a 60-character name both kept theirs
    assert clean_url(site.url("/short.html")) + ".pdf" in files
    texts = []
    for name in files:
        records = PyMuPDFLoader().load(str(tmp_path / name))
        texts.append(" ".join(r["text"] for r in records))
    assert sorted(t for t in texts if "Printed" in t) == sorted(texts) and len(texts) == 3
    assert any("one.html" in t for t in texts) and any("two.html" in t for t in texts)
    saved = [m for m in caplog.messages if m.startswith("Saved PDF for ")]
    assert sorted(saved) == sorted("Saved PDF for " + site.url(p) for p in followed)


class FakePage:
    def __init__(self, fail_print=False, fail_close=False):
        self.fail_print, self.fail_close = fail_print, fail_close
        self.events = []

    async def pdf(self, path):
        self.events.append(("pdf", path))
        if self.fail_print:
            raise OSError("disk full")

    async def close(self):
        self.events.append(("close",))
        if self.fail_close:
            raise RuntimeError("already gone")


@pytest.mark.parametrize("ctype, page, reported, printed", [
    (b"text/html", FakePage(), "body", True),
    (b"text/html", FakePage(fail_print=True), OSError, True),
    (b"text/html", FakePage(fail_close=True), RuntimeError, True),
    (b"text/plain", FakePage(), b"", False),
    (b"text/html", None, KeyError, False),
    (b"\xff", FakePage(), UnicodeDecodeError, False),
])
def test_pdf_spider_closes_the_kept_page_on_every_path(tmp_path, monkeypatch, caplog, ctype, page, reported, printed):
    import asyncio

    from orvant.platform.crawl import HtmlResponse, Request

    got = []
    spider = CrawlPDFSpider(start_urls=[], callback=lambda u, i: got.append((u, i)))
    meta = {} if page is None else {"playwright_page": page}
    request = Request("http://h/p.html", meta=meta)
    response = HtmlResponse("http://h/p.html", headers={"Content-Type": ctype}, body=b"<p>x</p>", request=request)
    monkeypatch.chdir(tmp_path)
    with caplog.at_level(logging.INFO):
        asyncio.run(spider.parse_web(response))
    ((url, item),) = got
    assert url == "http://h/p.html"
    if reported == "body":
        assert item == b"<p>x</p>" and caplog.messages == ["Saved PDF for http://h/p.html"]
    elif isinstance(reported, bytes):
        assert item == reported
    else:
        assert isinstance(item, reported) and caplog.messages[-1].startswith("Failed to parse web: ")
    if page is not None:
        assert ("close",) in page.events  # given back on every path
        assert [e[0] for e in page.events if e[0] == "pdf"] == (["pdf"] if printed else [])
