"""The crawl framework against the loopback site."""

import gzip
import logging

import pytest

from orvant.platform.crawl import (
    CrawlSpider,
    HtmlResponse,
    HttpError,
    IgnoreRequest,
    LinkExtractor,
    NotSupported,
    Request,
    Rule,
    Spider,
    TextResponse,
)
from orvant._core.platform import crawl as _native
from orvant.platform.crawl.crawler import note_failure
from orvant.platform.crawl.exceptions import ConnectError, DownloadTimeoutError
from tests.platform.crawl.helpers import run
from tests.platform.crawl.site import Server, Trickle

QUIET = {"LOG_LEVEL": "WARNING"}


class Recorder(Spider):
    """Fetches its start URLs; records (url, status, response class) and failures."""

    name = "recorder"

    def __init__(self, *a, **kw):
        super().__init__(*a, **kw)
        self.seen = []
        self.failures = []

    def start_requests(self):
        for url in self.start_urls:
            yield Request(url, errback=self.on_error)

    def parse(self, response):
        self.seen.append((response.url, response.status, type(response)))

    def on_error(self, failure):
        self.failures.append((failure.request.url, failure.value))


class Follower(CrawlSpider):
    name = "follower"
    rules = (Rule(LinkExtractor(), callback="page", follow=True),)

    def __init__(self, *a, **kw):
        super().__init__(*a, **kw)
        self.pages = []

    def page(self, response):
        self.pages.append(response.url)


def test_link_following_reaches_every_kind_of_link(site, outside):
    spider = run(Follower, QUIET, start_urls=[site.url("/index.html")]).spider
    expected = {site.url(p) for p in ("/page1.html", "/page2.html", "/page3.html", "/final.html",
                                      "/base/page.html", "/based/target.html", "/notes.txt", "/index.html")}
    expected |= {outside.url("/outside.html"), outside.url("/outside2.html")}
    assert set(spider.pages) == expected
    # mailto, the PDF (a denied extension) and non-2xx pages never reach a page handler
    assert site.hits("/files/report.pdf") == 0
    assert len(spider.pages) == len(set(spider.pages))


def test_a_500_is_tried_retry_times_plus_one_and_not_handed_over(site):
    spider = run(Recorder, {**QUIET, "RETRY_TIMES": 3}, start_urls=[site.url("/error.html")]).spider
    assert site.hits("/error.html") == 4
    assert spider.seen == []
    (url, error), = spider.failures
    assert isinstance(error, HttpError) and error.response.status == 500


@pytest.mark.parametrize("path,status", [("/missing.html", 404), ("/error.html", 500)])
def test_non_2xx_responses_go_to_the_errback_not_the_page_handler(site, path, status, caplog):
    with caplog.at_level(logging.INFO):
        spider = run(Recorder, {"RETRY_TIMES": 0}, start_urls=[site.url(path)]).spider
    assert spider.seen == []
    assert spider.failures[0][1].response.status == status
    assert (f"Ignoring response <{status} {site.url(path)}>: HTTP status code is not handled or not allowed"
            in caplog.messages)


def test_redirect_gives_the_final_url(site):
    spider = run(Recorder, QUIET, start_urls=[site.url("/redirect?to=/final.html")]).spider
    assert [s[0] for s in spider.seen] == [site.url("/final.html")]


def test_redirect_to_another_scheme_is_refused(site):
    site.httpd.pages["/to-file"] = None
    server = Server(dynamic=lambda path, q: (302, {"Location": "file:///etc/passwd"}, b"") if path == "/x" else None)
    server.start()
    try:
        spider = run(Recorder, QUIET, start_urls=[server.url("/x")]).spider
    finally:
        server.stop()
    assert spider.seen == []
    assert isinstance(spider.failures[0][1], NotSupported)


@pytest.mark.parametrize("url", ["file:///etc/passwd", "ftp://127.0.0.1/x", "data:text/html,hi"])
def test_only_http_and_https_are_fetched(url):
    spider = run(Recorder, QUIET, start_urls=[url]).spider
    assert spider.seen == []
    assert isinstance(spider.failures[0][1], NotSupported)


def test_response_classes_follow_the_content_type(site):
    paths = {"/index.html": HtmlResponse, "/notes.txt": TextResponse, "/notypes.html": HtmlResponse}
    spider = run(Recorder, QUIET, start_urls=[site.url(p) for p in paths]).spider
    got = {url: cls for url, status, cls in spider.seen}
    assert got == {site.url(p): cls for p, cls in paths.items()}


def test_concurrent_requests_is_the_most_the_server_sees():
    server = Server().start()
    try:
        urls = [server.url(f"/slow/{i}?s=0.2") for i in range(12)]
        run(Recorder, {**QUIET, "CONCURRENT_REQUESTS": 3}, start_urls=urls)
    finally:
        server.stop()
    assert server.state.max_in_flight == 3


def test_per_domain_limit():
    server = Server().start()
    try:
        urls = [server.url(f"/slow/{i}?s=0.2") for i in range(8)]
        run(Recorder, {**QUIET, "CONCURRENT_REQUESTS": 10, "CONCURRENT_REQUESTS_PER_DOMAIN": 2}, start_urls=urls)
    finally:
        server.stop()
    assert server.state.max_in_flight == 2


def test_allowed_domains_keep_the_crawl_on_site(site, outside):
    spider = run(Follower, QUIET, start_urls=[site.url("/index.html")], allowed_domains=["127.0.0.1"]).spider
    assert outside.state.hits == {}
    assert site.url("/page1.html") in spider.pages


def test_without_allowed_domains_the_crawl_goes_anywhere(site, outside):
    run(Follower, QUIET, start_urls=[site.url("/index.html")])
    assert outside.hits("/outside2.html") == 1


def test_duplicate_requests_are_fetched_once(site):
    class Twice(Recorder):
        def start_requests(self):
            for _ in range(3):
                yield Request(site.url("/page1.html"))
                yield Request(site.url("/page1.html#frag"))
            yield Request(site.url("/page1.html"), dont_filter=True)

    run(Twice, QUIET)
    assert site.hits("/page1.html") == 2


def test_robots_txt_is_obeyed_when_asked(site):
    urls = [site.url("/private/secret.html"), site.url("/page1.html")]
    spider = run(Recorder, {**QUIET, "ROBOTSTXT_OBEY": True}, start_urls=urls).spider
    assert site.hits("/private/secret.html") == 0
    assert site.hits("/robots.txt") == 1
    assert [s[0] for s in spider.seen] == [site.url("/page1.html")]
    assert isinstance(spider.failures[0][1], IgnoreRequest)


def test_robots_txt_is_ignored_by_default(site):
    run(Recorder, QUIET, start_urls=[site.url("/private/secret.html")])
    assert site.hits("/private/secret.html") == 1
    assert site.hits("/robots.txt") == 0


@pytest.mark.parametrize("settings,max_pages", [
    ({"DEPTH_LIMIT": 1}, {"/page1.html", "/page2.html", "/page3.html", "/final.html", "/base/page.html",
                          "/notes.txt", "/outside.html"}),
    ({"CLOSESPIDER_PAGECOUNT": 3}, None),
])
def test_closing_settings_bound_the_crawl(site, settings, max_pages):
    crawler = run(Follower, {**QUIET, **settings}, start_urls=[site.url("/index.html")])
    pages = {p.split(":", 2)[2].split("/", 1)[1] for p in crawler.spider.pages}
    if max_pages is not None:
        assert {"/" + p for p in pages} <= max_pages
        assert site.hits("/based/target.html") == 0
    else:
        assert crawler.stats["finish_reason"] == "closespider_pagecount"
        assert crawler.stats["response_received_count"] >= 3
        assert len(crawler.spider.pages) < 10


def test_closespider_timeout_ends_a_slow_crawl():
    server = Server().start()
    try:
        crawler = run(Recorder, {**QUIET, "CLOSESPIDER_TIMEOUT": 0.5, "CONCURRENT_REQUESTS": 1},
                      start_urls=[server.url(f"/slow/{i}?s=0.3") for i in range(20)])
    finally:
        server.stop()
    assert crawler.stats["finish_reason"] == "closespider_timeout"
    # The crawl stopped with most of the slow pages still unfetched.
    assert crawler.stats.get("response_received_count", 0) < 10


def test_download_maxsize_cancels_big_bodies(site):
    site.httpd.pages["/big.html"] = (200, {"Content-Type": "text/html"}, b"x" * 200_000)
    spider = run(Recorder, {**QUIET, "DOWNLOAD_MAXSIZE": 10_000}, start_urls=[site.url("/big.html")]).spider
    assert spider.seen == []
    assert "max size" in str(spider.failures[0][1])


def test_compressed_bodies_are_decoded(site):
    site.httpd.pages["/gz.html"] = (200, {"Content-Type": "text/html", "Content-Encoding": "gzip"},
                                    gzip.compress(b"<html><body>zipped</body></html>"))
    spider = Recorder()

    class Body(Recorder):
        def parse(self, response):
            self.seen.append(response.body)

    spider = run(Body, QUIET, start_urls=[site.url("/gz.html")]).spider
    assert spider.seen == [b"<html><body>zipped</body></html>"]


def test_cookies_are_kept_across_requests():
    seen = []

    def dynamic(path, query):
        if path == "/set":
            return 200, {"Set-Cookie": "session=abc; Path=/", "Content-Type": "text/html"}, b"<html></html>"
        return None

    server = Server(dynamic=dynamic)
    original = server.httpd.RequestHandlerClass.do_GET

    class Handler(server.httpd.RequestHandlerClass):
        def do_GET(self):
            seen.append((self.path, self.headers.get("Cookie")))
            original(self)

    server.httpd.RequestHandlerClass = Handler
    server.start()

    class Chain(Recorder):
        def start_requests(self):
            yield Request(server.url("/set"), callback=self.next)

        def next(self, response):
            yield Request(server.url("/check"), callback=self.parse)

    try:
        run(Chain, QUIET)
    finally:
        server.stop()
    assert dict(seen)["/check"] == "session=abc"


def test_settings_priorities_decide_the_crawl(site):
    class Limited(Follower):
        custom_settings = {"DEPTH_LIMIT": 1}

    run(Limited, {**QUIET, "DEPTH_LIMIT": 5}, start_urls=[site.url("/index.html")])
    assert site.hits("/based/target.html") == 0  # spider priority wins over project


def test_async_callbacks_run_while_other_downloads_go_on():
    import asyncio

    server = Server().start()

    class Async(Recorder):
        active = 0
        most = 0

        async def parse(self, response):
            type(self).active += 1
            type(self).most = max(type(self).most, type(self).active)
            await asyncio.sleep(0.1)
            type(self).active -= 1
            self.seen.append(response.url)

    try:
        spider = run(Async, {**QUIET, "CONCURRENT_REQUESTS": 8},
                     start_urls=[server.url(f"/slow/{i}?s=0.05") for i in range(8)]).spider
    finally:
        server.stop()
    assert len(spider.seen) == 8
    assert Async.most > 1  # a handler waiting did not hold up the others


def test_spider_errors_are_logged_and_the_crawl_goes_on(site, caplog):
    class Broken(Recorder):
        def parse(self, response):
            if response.url.endswith("page1.html"):
                raise RuntimeError("boom")
            self.seen.append(response.url)

    with caplog.at_level(logging.ERROR):
        spider = run(Broken, QUIET, start_urls=[site.url("/page1.html"), site.url("/page2.html")]).spider
    assert spider.seen == [site.url("/page2.html")]
    assert any(m.startswith(f"Spider error processing <GET {site.url('/page1.html')}>") for m in caplog.messages)


def test_log_file_and_level(site, tmp_path):
    class Talker(Recorder):
        def parse(self, response):
            self.logger.info("info line")
            self.logger.warning("warning line")

    log = tmp_path / "crawl.log"
    run(Talker, {"LOG_LEVEL": "WARNING", "LOG_FILE": str(log)}, start_urls=[site.url("/page1.html")])
    text = log.read_text()
    assert "warning line" in text
    assert "info line" not in text


def test_autothrottle_spaces_the_first_requests_to_a_site():
    server = Server().start()
    try:
        urls = [server.url(f"/slow/{i}?s=0") for i in range(4)]
        crawler = run(Recorder, {**QUIET, "AUTOTHROTTLE_ENABLED": True, "AUTOTHROTTLE_START_DELAY": 0.2,
                                 "RANDOMIZE_DOWNLOAD_DELAY": False}, start_urls=urls)
    finally:
        server.stop()
    assert len(crawler.spider.seen) == 4
    assert server.state.max_in_flight == 1


@pytest.mark.parametrize("settings,url_of,error", [
    ({"DOWNLOAD_TIMEOUT": 0.3, "RETRY_TIMES": 0}, lambda s, closed: s.url("/slow/t?s=2"), DownloadTimeoutError),
    ({"RETRY_TIMES": 1}, lambda s, closed: f"http://127.0.0.1:{closed}/x", ConnectError),
])
def test_download_failures_reach_the_errback(settings, url_of, error):
    import socket

    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        closed = sock.getsockname()[1]
    server = Server().start()
    try:
        crawler = run(Recorder, {**QUIET, "LOG_LEVEL": "CRITICAL", **settings}, start_urls=[url_of(server, closed)])
    finally:
        server.stop()
    (url, value), = crawler.spider.failures
    assert isinstance(value, error)
    assert crawler.stats["retry/count"] == settings["RETRY_TIMES"]


def test_credentials_in_urls_stay_out_of_the_crawl_log(site, tmp_path):
    log = tmp_path / "crawl.log"
    url = site.url("/missing.html").replace("http://", "http://alice:hunter2@")
    crawler = run(Recorder, {"LOG_LEVEL": "DEBUG", "LOG_FILE": str(log), "RETRY_TIMES": 0}, start_urls=[url])
    text = log.read_text()
    assert "Ignoring response <404 http://***@127.0.0.1" in text
    assert "hunter2" not in text and "alice" not in text
    assert crawler.spider.failures[0][0] == url  # the request itself keeps its URL


class _Crawled:
    """What note_failure needs of a spider: the crawl it runs, and that crawl's failures."""

    def __init__(self):
        self.crawler = type("Crawl", (), {"failures": []})()


# (the URL that failed, the cause, the cause as the failure list keeps it)
FAILURE_CAUSES = {
    "one-letter user": ("http://x@example.com/p", "example.com refused http://x@example.com/p",
                        "example.com refused http://***@example.com/p"),
    "password as written": ("http://bob:p%40ss%2Fw0rd9@h.test/", "sent bob and p%40ss%2Fw0rd9",
                            "sent *** and ***"),
    "password read": ("http://bob:p%40ss%2Fw0rd9@h.test/", "user bob, password p@ss/w0rd9: refused",
                      "user ***, password ***: refused"),
    "password encoded again": ("http://bob:p%40ss%2Fw0rd9@h.test/", "echo p%2540ss%252Fw0rd9", "echo ***"),
    "no user information": ("http://h.test/x@y", "refused http://h.test/x@y", "refused http://h.test/x@y"),
}


@pytest.mark.parametrize("case", FAILURE_CAUSES)
def test_a_failure_keeps_no_user_information_of_its_url(case):
    url, cause, kept = FAILURE_CAUSES[case]
    spider = _Crawled()
    note_failure(spider, url, cause)
    assert spider.crawler.failures == [(_native.redact_url(url), kept)]


class ScriptedHandler:
    """A download handler of its own (as the browser's and the Zyte API's are): each request of a
    path takes the next step of that path's script (the last step repeats): a status to answer
    with, or an error to raise."""

    script = {}
    calls = []

    def __init__(self, crawler):
        pass

    def handles(self, request):
        return True

    async def download_request(self, request, spider):
        from urllib.parse import urlsplit

        path = urlsplit(request.url).path
        ScriptedHandler.calls.append(path)
        steps = ScriptedHandler.script[path]
        step = steps.pop(0) if len(steps) > 1 else steps[0]
        if isinstance(step, Exception):
            raise step
        return HtmlResponse(request.url, status=step, headers={"Content-Type": "text/html"}, body=b"<p>ok</p>",
                            request=request)


class MetaRecorder(Recorder):
    def start_requests(self):
        for url in self.start_urls:
            yield Request(url, errback=self.on_error, meta=dict(self.request_meta))


@pytest.mark.parametrize("steps, meta, calls, failure, logged", [
    ([503, 200], {}, 2, None, [(logging.DEBUG, "Retrying <GET http://h.test/p> (failed 1 times): 503 status")]),
    ([429, 429, 200], {}, 3, None, [(logging.DEBUG, "Retrying <GET http://h.test/p> (failed 1 times): 429 status"),
                                    (logging.DEBUG, "Retrying <GET http://h.test/p> (failed 2 times): 429 status")]),
    ([ConnectionResetError("reset by peer"), 200], {}, 2, None,
     [(logging.DEBUG, "Retrying <GET http://h.test/p> (failed 1 times): reset by peer")]),
    ([DownloadTimeoutError("too slow"), 200], {}, 2, None,
     [(logging.DEBUG, "Retrying <GET http://h.test/p> (failed 1 times): too slow")]),
    ([503], {}, 3, HttpError,
     [(logging.DEBUG, "Retrying <GET http://h.test/p> (failed 1 times): 503 status"),
      (logging.DEBUG, "Retrying <GET http://h.test/p> (failed 2 times): 503 status"),
      (logging.ERROR, "Gave up retrying <GET http://h.test/p> (failed 3 times): 503 status")]),
    ([ConnectionRefusedError("refused")], {}, 3, ConnectionRefusedError,
     [(logging.DEBUG, "Retrying <GET http://h.test/p> (failed 1 times): refused"),
      (logging.DEBUG, "Retrying <GET http://h.test/p> (failed 2 times): refused"),
      (logging.ERROR, "Gave up retrying <GET http://h.test/p> (failed 3 times): refused")]),
    ([503, 200], {"dont_retry": True}, 1, HttpError, []),
    ([ConnectionResetError("reset"), 200], {"dont_retry": True}, 1, ConnectionResetError, []),
    ([ValueError("not a network error"), 200], {}, 1, ValueError, []),
    ([NotSupported("no such handler"), 200], {}, 1, NotSupported, []),
])
def test_downloads_of_other_handlers_are_retried_by_the_same_rules(caplog, steps, meta, calls, failure, logged):
    ScriptedHandler.script = {"/p": list(steps)}
    ScriptedHandler.calls = []
    settings = {"DOWNLOAD_HANDLERS": {"http": ScriptedHandler, "https": ScriptedHandler}, "RETRY_TIMES": 2,
                "LOG_LEVEL": "DEBUG"}
    with caplog.at_level(logging.DEBUG, logger="orvant.platform.crawl.engine"):
        spider = run(MetaRecorder, settings, start_urls=["http://h.test/p"], request_meta=meta).spider
    assert ScriptedHandler.calls == ["/p"] * calls
    if failure is None:
        assert spider.seen == [("http://h.test/p", 200, HtmlResponse)] and spider.failures == []
    else:
        assert spider.seen == []
        ((url, value),) = spider.failures
        assert url == "http://h.test/p" and isinstance(value, failure)
    retries = [(r.levelno, r.getMessage()) for r in caplog.records
               if r.name == "orvant.platform.crawl.engine" and "etrying" in r.getMessage()]
    assert retries == logged


def test_retry_log_lines_are_the_same_for_every_handler(site, caplog):
    """A page that keeps failing with 500: the engine's own download and another handler's."""
    lines = []
    for handlers in ({}, {"DOWNLOAD_HANDLERS": {"http": ScriptedHandler, "https": ScriptedHandler}}):
        ScriptedHandler.script = {"/error.html": [500]}
        caplog.clear()
        with caplog.at_level(logging.DEBUG, logger="orvant.platform.crawl.engine"):
            run(Recorder, {**handlers, "LOG_LEVEL": "DEBUG"}, start_urls=[site.url("/error.html")])
        lines.append([(r.levelno, r.getMessage()) for r in caplog.records if "etrying" in r.getMessage()])
    assert lines[0] == lines[1]
    assert len(lines[0]) == 3 and lines[0][-1][0] == logging.ERROR


class _Resetting:
    """A server on 127.0.0.1 that resets every connection once the request has come."""

    def __init__(self):
        import socket
        import struct
        import threading

        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]

        def serve():
            while True:
                try:
                    conn, _ = self.sock.accept()
                except OSError:
                    return
                conn.recv(65536)
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                conn.close()

        threading.Thread(target=serve, daemon=True).start()

    def close(self):
        self.sock.close()


@pytest.fixture
def failing_site():
    def chain(path, query):  # /r/1 -> /r/2 -> ... without end
        if path.startswith("/r/"):
            return 302, {"Location": f"/r/{int(path[3:]) + 1}"}, b""
        return None

    loop = Server(dynamic=chain)
    loop.httpd.pages = {"/big.html": (200, {"Content-Type": "text/html"}, b"x" * 5000)}
    loop.start()
    resetting = _Resetting()
    yield loop, resetting
    loop.stop()
    resetting.close()


@pytest.mark.parametrize("errback", [True, False])
def test_every_failed_download_is_logged_with_its_cause(failing_site, caplog, errback):
    site, resetting = failing_site
    cases = {  # URL -> words of the cause that the error line names
        site.url("/slow/x?s=3"): "timed out",
        site.url("/r/1"): "too many redirects",
        "ftp://127.0.0.1/file": "scheme",
        f"http://127.0.0.1:{resetting.port}/p": "reset",
        site.url("/big.html"): "larger than download max size",
    }

    class Quiet(Recorder):
        def start_requests(self):
            for url in self.start_urls:
                yield Request(url, errback=self.on_error if errback else None)

    settings = {"DOWNLOAD_TIMEOUT": 0.5, "RETRY_TIMES": 0, "REDIRECT_MAX_TIMES": 3, "DOWNLOAD_MAXSIZE": 1000,
                "LOG_LEVEL": "ERROR"}
    with caplog.at_level(logging.ERROR):
        crawler = run(Quiet, settings, start_urls=list(cases))
    errors = [r.getMessage() for r in caplog.records if r.levelno == logging.ERROR]
    for url, cause in cases.items():
        [line] = [m for m in errors if m.startswith(f"Error downloading <GET {url}>: ")]
        assert cause in line.lower(), line
    assert sorted(u for u, _ in crawler.failures) == sorted(cases)
    assert len(crawler.spider.failures) == (len(cases) if errback else 0)
MB = 1 << 20


class BodySizes(Recorder):
    """Records (url, body length) of each response, and failures."""

    def parse(self, response):
        self.seen.append((response.url, len(response.body)))


# Four bodies of 3 MB streamed at once under a per-page limit of 4 MB.
BUDGETS = [
    {"DOWNLOAD_MAXSIZE_TOTAL": 5 * MB},  # less than the bodies in flight together
    {"DOWNLOAD_MAXSIZE_TOTAL": 1 * MB},  # less than one body
    {},  # the per-page limit lowered, the budget left at its default
]


@pytest.mark.parametrize("use_gzip", [False, True], ids=["plain", "gzip"])
@pytest.mark.parametrize("settings", BUDGETS, ids=["below-all", "below-one", "default"])
def test_bodies_in_flight_past_their_budget_wait_and_all_arrive(caplog, use_gzip, settings):
    site = Trickle(3 * MB, use_gzip)
    urls = [f"{site.origin}/p{i}.html" for i in range(4)]
    try:
        with caplog.at_level(logging.WARNING):
            spider = run(BodySizes, {**QUIET, "DOWNLOAD_MAXSIZE": 4 * MB, **settings}, start_urls=urls).spider
    finally:
        site.stop()
    assert spider.failures == []
    assert sorted(spider.seen) == [(url, 3 * MB) for url in sorted(urls)]
    assert [r.getMessage() for r in caplog.records if "Cancelling" in r.getMessage()] == []


@pytest.mark.parametrize("use_gzip", [False, True], ids=["plain", "gzip"])
@pytest.mark.parametrize("total", [5 * MB, 1 * MB], ids=["below-all", "below-one"])
def test_the_engine_pauses_transfers_to_keep_their_bodies_within_the_budget(use_gzip, total):
    from orvant._core.platform import crawl as native

    site = Trickle(3 * MB, use_gzip)
    es = native.EngineSettings()
    es.retry_enabled = False
    es.max_size = 4 * MB
    es.max_size_total = total
    engine = native.Engine(es)
    done, peak, waited = {}, 0, 0
    try:
        for rid in range(4):
            engine.submit(rid, f"{site.origin}/p{rid}.html")
        for _ in range(3000):  # a bound on the polls, not a time limit
            for kind, rid, url, status, headers, body, failure, message, latency, _ in engine.poll(10):
                done[rid] = (kind, len(body), message)
            peak, waited = max(peak, engine.bodies_in_memory), max(waited, engine.paused)
            if len(done) == 4:
                break
    finally:
        engine.close()
        site.stop()
    assert done == {rid: (native.EventKind.RESPONSE, 3 * MB, "") for rid in range(4)}
    assert waited > 0
    # Only the oldest transfer in flight goes on past the budget, by at most its own body.
    assert peak <= total + 3 * MB


def test_waiting_for_room_in_the_budget_does_not_spend_the_download_timeout():
    # Twelve pages that each take a third of the timeout to send, under a budget of one and a half
    # of them: the last ones wait longer than the timeout before they may run, and each fits it
    # once running. The server holds what a waiting client does not read.
    site = Trickle(2 * MB, steps=20, pause=0.03, send_buffer=64 * 1024)
    urls = [f"{site.origin}/p{i}.html" for i in range(12)]
    settings = {**QUIET, "DOWNLOAD_MAXSIZE_TOTAL": 3 * MB, "DOWNLOAD_TIMEOUT": 2, "CONCURRENT_REQUESTS": 12,
                "CONCURRENT_REQUESTS_PER_DOMAIN": 12}
    try:
        crawler = run(BodySizes, settings, start_urls=urls)
    finally:
        site.stop()
    assert crawler.spider.failures == []
    assert sorted(crawler.spider.seen) == [(url, 2 * MB) for url in sorted(urls)]
    assert crawler.stats["retry/count"] == 0


@pytest.mark.parametrize("total", [0, 256 * 1024], ids=["no-budget", "below-one"])
def test_a_body_that_streams_past_its_timeout_times_out_even_when_it_waited(total):
    # Pages that take two seconds to send and a timeout of a quarter of that: under the budget all
    # but one wait, and each still times out once it has run for its timeout.
    site = Trickle(1 * MB, steps=20, pause=0.1, send_buffer=64 * 1024)
    urls = [f"{site.origin}/p{i}.html" for i in range(3)]
    settings = {**QUIET, "LOG_LEVEL": "CRITICAL", "DOWNLOAD_MAXSIZE_TOTAL": total, "DOWNLOAD_TIMEOUT": 0.5,
                "RETRY_TIMES": 1}
    try:
        crawler = run(BodySizes, settings, start_urls=urls)
    finally:
        site.stop()
    assert crawler.spider.seen == []
    assert sorted(url for url, _ in crawler.spider.failures) == sorted(urls)
    for url, value in crawler.spider.failures:
        assert isinstance(value, DownloadTimeoutError) and "timed out" in str(value).lower(), value
    assert crawler.stats["retry/count"] == len(urls)


def test_page_handlers_get_the_engine_body_as_a_page_body_that_behaves_as_its_bytes(site):
    import pickle

    from orvant.platform.crawl.http import PageBody

    pages = {  # path -> (Content-Type, body, declared charset)
        "/latin.html": ("text/html; charset=latin-1", b"<p>caf\xe9</p>", "latin-1"),
        "/plain.txt": ("text/plain", b"no declaration", None),
        "/blob.bin": ("application/octet-stream; charset=koi8-r", bytes(range(256)) * 3, "koi8-r"),
    }
    for path, (ctype, body, _) in pages.items():
        site.httpd.pages[path] = (200, {"Content-Type": ctype}, body)

    class Keeper(Spider):
        name = "keeper"
        start_urls = [site.url(p) for p in pages]
        bodies = {}

        def parse(self, response):
            self.bodies[response.url] = response.body

    run(Keeper, QUIET)
    assert set(Keeper.bodies) == {site.url(p) for p in pages}
    for path, (_, expected, declared) in pages.items():
        got = Keeper.bodies[site.url(path)]
        assert type(got) is PageBody and got.charset == declared
        # the same bytes in every way a reader can see them
        assert got == expected and len(got) == len(expected) and hash(got) == hash(expected)
        assert bytes(got) == expected and bytes(memoryview(got)) == expected and got[-4:] == expected[-4:]
        assert {expected: 1}[got] == 1
        copy = pickle.loads(pickle.dumps(got))
        assert (copy, copy.charset) == (expected, declared)
