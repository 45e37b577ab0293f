"""Credentials on redirects: the caller's Authorization, Proxy-Authorization and Cookie headers go
with a redirect that stays on the origin (scheme, host, port) and are dropped on one that leaves
it; cookies of the crawl's cookie jar go only to the hosts they were set for."""

import http.server
import threading

import pytest

from orvant.platform.crawl import Request, Spider
from tests.platform.crawl.helpers import run

QUIET = {"LOG_LEVEL": "WARNING"}
CREDENTIALS = {"Authorization": "Bearer caller-token", "Proxy-Authorization": "Basic cHJveHk6c2VjcmV0",
               "Cookie": "session=caller-cookie"}


class _Recording(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.server.seen.append((self.path, {name: self.headers.get_all(name) or [] for name in
                                             ("Authorization", "Proxy-Authorization", "Cookie")}))
        if self.path == "/fill":  # as many cookies as the jar sends in one Cookie line, and more
            self.send_response(302)
            self.send_header("Location", "/landing")
            for n in range(10):
                self.send_header("Set-Cookie", f"big{n}={'x' * 1000}; Path=/")
            body = b""
        elif self.path.startswith("/go/"):
            _, _, status, target = self.path.split("/", 3)
            self.send_response(int(status))
            self.send_header("Location", self.server.targets[target])
            self.send_header("Set-Cookie", "jar=set-by-first; Path=/")
            body = b""
        else:
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            body = b"<html>landed</html>"
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class _Server:
    def __init__(self, host):
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Recording)
        self.httpd.daemon_threads = True
        self.httpd.seen = []
        self.httpd.targets = {}
        self.origin = f"http://{host}:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, kwargs={"poll_interval": 0.02}, daemon=True).start()

    def headers_at(self, path):
        return [headers for seen, headers in self.httpd.seen if seen == path]


@pytest.fixture
def servers():
    first, second_port, second_host = _Server("127.0.0.1"), _Server("127.0.0.1"), _Server("localhost")
    targets = {"same": first.origin + "/landing", "port": second_port.origin + "/landing",
               "host": second_host.origin + "/landing"}
    first.httpd.targets = targets
    yield {"same": first, "port": second_port, "host": second_host}
    for server in (first, second_port, second_host):
        server.httpd.shutdown()
        server.httpd.server_close()


class Fetch(Spider):
    name = "fetch"

    def __init__(self, *a, **kw):
        super().__init__(*a, **kw)
        self.landed = []

    def start_requests(self):
        for url in self.start_urls:
            yield Request(url, headers=self.credentials)

    def parse(self, response):
        self.landed.append(response.url)


STATUSES = [301, 302, 303, 307, 308]


@pytest.mark.parametrize("status", STATUSES)
@pytest.mark.parametrize("where", ["same", "port", "host"])
def test_credentials_follow_a_redirect_only_within_the_origin(servers, status, where):
    first = servers["same"]
    spider = run(Fetch, QUIET, start_urls=[f"{first.origin}/go/{status}/{where}"], credentials=CREDENTIALS).spider
    assert spider.landed == [servers[where].origin + "/landing"]
    (asked,) = first.headers_at(f"/go/{status}/{where}")
    assert asked["Authorization"] == [CREDENTIALS["Authorization"]]
    assert asked["Proxy-Authorization"] == [CREDENTIALS["Proxy-Authorization"]]
    (landed,) = servers[where].headers_at("/landing")
    cookies = "; ".join(landed["Cookie"])
    if where == "same":
        assert landed["Authorization"] == [CREDENTIALS["Authorization"]]
        assert landed["Proxy-Authorization"] == [CREDENTIALS["Proxy-Authorization"]]
        assert "caller-cookie" in cookies and "set-by-first" in cookies
    else:
        assert landed["Authorization"] == [] and landed["Proxy-Authorization"] == []
        assert "caller-cookie" not in cookies
    if where == "host":
        # The jar's cookie was set by 127.0.0.1; "localhost" is another host.
        assert landed["Cookie"] == []
    if where == "port":
        # Cookies are not bound to ports: the jar's cookie of the same host goes, as in browsers.
        assert "set-by-first" in cookies


def test_credentials_stay_dropped_when_a_redirect_comes_back_to_the_origin(servers):
    first, other = servers["same"], servers["host"]
    other.httpd.targets = {"back": first.origin + "/landing"}
    first.httpd.targets = {"away": other.origin + "/go/302/back"}
    spider = run(Fetch, QUIET, start_urls=[first.origin + "/go/307/away"], credentials=CREDENTIALS).spider
    assert spider.landed == [first.origin + "/landing"]
    (landed,) = first.headers_at("/landing")
    assert landed["Authorization"] == [] and landed["Proxy-Authorization"] == []
    assert "caller-cookie" not in "; ".join(landed["Cookie"])


def test_default_request_headers_with_credentials_do_not_leave_the_origin(servers):
    first = servers["same"]
    settings = {**QUIET, "DEFAULT_REQUEST_HEADERS": {"Authorization": "Bearer from-settings", "Accept": "text/html"}}
    spider = run(Fetch, settings, start_urls=[first.origin + "/go/302/host", first.origin + "/go/302/same"],
                 credentials={}).spider
    assert sorted(spider.landed) == sorted([servers["host"].origin + "/landing", first.origin + "/landing"])
    assert first.headers_at("/go/302/host")[0]["Authorization"] == ["Bearer from-settings"]
    assert servers["host"].headers_at("/landing")[0]["Authorization"] == []
    assert first.headers_at("/landing")[0]["Authorization"] == ["Bearer from-settings"]


class WithCookies(Spider):
    name = "with_cookies"

    def start_requests(self):
        for url in self.start_urls:
            yield Request(url, cookies=self.cookies)

    def parse(self, response):
        pass


COOKIE_FORMS = {"dict": {"sid": "abc"}, "list": [{"name": "sid", "value": "abc"}]}


def _cookie_pairs(headers):
    return [pair for line in headers["Cookie"] for pair in line.split("; ")]


@pytest.mark.parametrize("form", COOKIE_FORMS)
@pytest.mark.parametrize("jar", [True, False], ids=["jar", "no-jar"])
@pytest.mark.parametrize("where", ["same", "port", "host"])
def test_request_cookies_are_sent_and_stay_with_their_origin(servers, form, jar, where):
    first = servers["same"]
    run(WithCookies, {**QUIET, "COOKIES_ENABLED": jar}, start_urls=[f"{first.origin}/go/302/{where}"],
        cookies=COOKIE_FORMS[form])
    (asked,) = first.headers_at(f"/go/302/{where}")
    assert asked["Cookie"] == ["sid=abc"]
    (landed,) = servers[where].headers_at("/landing")
    assert ("sid=abc" in _cookie_pairs(landed)) == (where == "same")
    # the jar's cookie, where the jar is kept, goes as before
    assert ("jar=set-by-first" in _cookie_pairs(landed)) == (jar and where != "host")


# (a cookie in the list form, whether a request to /go/302/same on 127.0.0.1 carries it)
SCOPED = [
    ({"name": "sid", "value": "abc", "domain": "127.0.0.1"}, True),
    ({"name": "sid", "value": "abc", "domain": "other.example"}, False),
    ({"name": "sid", "value": "abc", "path": "/go"}, True),
    ({"name": "sid", "value": "abc", "path": "/go/302/"}, True),
    ({"name": "sid", "value": "abc", "path": "/gone"}, False),
    ({"name": "sid", "value": "abc", "path": "/g"}, False),
]


@pytest.mark.parametrize("cookie, sent", SCOPED)
def test_request_cookies_in_the_list_form_go_where_their_domain_and_path_match(servers, cookie, sent):
    first = servers["same"]
    run(WithCookies, {**QUIET, "COOKIES_ENABLED": False}, start_urls=[f"{first.origin}/go/302/same"],
        cookies=[cookie])
    (asked,) = first.headers_at("/go/302/same")
    assert asked["Cookie"] == (["sid=abc"] if sent else [])


@pytest.mark.parametrize("cookies, error", [
    ("sid=abc", TypeError),
    (["sid=abc"], TypeError),
    ([{"name": "sid"}], ValueError),
    ({"sid": None}, ValueError),
])
def test_request_cookies_of_a_shape_that_cannot_be_sent_are_refused(cookies, error):
    with pytest.raises(error):
        Request("http://a.test/", cookies=cookies)


@pytest.mark.parametrize("cookies", [{"sid": "abc\r\nX-Injected: 1"}, {"s;d": "abc"}, {"sid": "a;b=c"}])
def test_a_request_cookie_that_would_break_the_cookie_line_fails_its_request(servers, cookies):
    first = servers["same"]
    crawler = run(WithCookies, QUIET, start_urls=[first.origin + "/landing"], cookies=cookies)
    assert first.headers_at("/landing") == []
    [(url, cause)] = crawler.failures
    assert url == first.origin + "/landing" and "cannot carry" in cause


class _OwnWay:
    """A download handler that loads pages its own way (as the browser and the Zyte API do)."""

    asked = []

    def __init__(self, crawler):
        pass

    def handles(self, request):
        return True

    async def download_request(self, request, spider):
        from orvant.platform.crawl import HtmlResponse

        self.asked.append(request.url)
        return HtmlResponse(request.url, body=b"<p>loaded</p>", request=request)


@pytest.mark.parametrize("cookies, loaded", [({"sid": "abc"}, False), ({}, True)])
def test_a_handler_of_its_own_refuses_a_request_with_cookies(cookies, loaded):
    _OwnWay.asked = []
    handlers = {"DOWNLOAD_HANDLERS": {"http": _OwnWay, "https": _OwnWay}}
    crawler = run(WithCookies, {**QUIET, **handlers}, start_urls=["http://a.test/page"], cookies=cookies)
    assert _OwnWay.asked == (["http://a.test/page"] if loaded else [])
    assert [url for url, _ in crawler.failures] == ([] if loaded else ["http://a.test/page"])
    if not loaded:
        assert "does not send a request's cookies" in crawler.failures[0][1]


class WithCookiesAndHeader(Spider):
    name = "with_cookies_and_header"

    def start_requests(self):
        for url in self.start_urls:
            yield Request(url, cookies=self.cookies, headers=self.headers)

    def parse(self, response):
        pass


# (the request's cookies, its Cookie header, the pairs it is sent with: before the jar holds a
# cookie, then after a redirect within the origin, when the jar holds the one the first answer set)
COOKIES_AND_HEADER = {
    "cookies only": ({"sid": "abc"}, None, ["sid=abc"]),
    "header only": ({}, "h=2", ["h=2"]),
    "both": ({"sid": "abc"}, "h=2", ["sid=abc", "h=2"]),
    "both, list form": ([{"name": "sid", "value": "abc", "path": "/"}], "h=2; k=3", ["sid=abc", "h=2", "k=3"]),
    "header names a cookie of the request": ({"sid": "abc"}, "sid=old; h=2", ["sid=abc", "h=2"]),
}


@pytest.mark.parametrize("jar", [True, False], ids=["jar", "no-jar"])
@pytest.mark.parametrize("case", COOKIES_AND_HEADER)
def test_a_request_sends_its_cookies_and_its_cookie_header_in_one_line(servers, caplog, case, jar):
    cookies, header, pairs = COOKIES_AND_HEADER[case]
    first = servers["same"]
    run(WithCookiesAndHeader, {**QUIET, "COOKIES_ENABLED": jar}, start_urls=[first.origin + "/go/302/same"],
        cookies=cookies, headers={"Cookie": header} if header else {})
    (asked,) = first.headers_at("/go/302/same")
    (landed,) = first.headers_at("/landing")
    assert len(asked["Cookie"]) == 1 and sorted(_cookie_pairs(asked)) == sorted(pairs)
    assert len(landed["Cookie"]) == 1
    assert sorted(_cookie_pairs(landed)) == sorted(pairs + (["jar=set-by-first"] if jar else []))
    # a pair of the header that a cookie of the request replaces is not dropped without a word
    replaced = "sid=old" in (header or "")
    assert ("sid" in caplog.text and "Cookie header" in caplog.text) == replaced
    assert "were not sent" not in caplog.text


def test_request_cookies_that_a_full_jar_leaves_out_are_not_dropped_without_a_word(servers, caplog):
    first = servers["same"]
    run(WithCookiesAndHeader, QUIET, start_urls=[first.origin + "/fill"], cookies={"sid": "abc"},
        headers={"Cookie": "h=2"})
    (landed,) = first.headers_at("/landing")
    # libcurl ends the line once the jar's cookies fill it, and leaves the request's own out
    assert len(landed["Cookie"]) == 1 and "sid=abc" not in _cookie_pairs(landed)
    assert "/landing> were not sent" in caplog.text


def test_a_cookie_header_of_the_default_headers_joins_the_jar_and_the_request_cookies(servers):
    first = servers["same"]
    run(WithCookiesAndHeader, {**QUIET, "DEFAULT_REQUEST_HEADERS": {"Cookie": "d=1"}},
        start_urls=[first.origin + "/go/302/same"], cookies={"sid": "abc"}, headers={})
    (landed,) = first.headers_at("/landing")
    assert len(landed["Cookie"]) == 1
    assert sorted(_cookie_pairs(landed)) == ["d=1", "jar=set-by-first", "sid=abc"]
