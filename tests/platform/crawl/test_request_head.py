"""What a request sends in its head is what it was given: its own cookies win over the jar's of the
same names (the jar itself unchanged), a Cookie header goes as written, and a header that would
break its line refuses the request instead of adding a line the caller never wrote."""

import http.server
import logging
import re
import threading

import pytest

from orvant.platform.crawl import Request, Spider
from tests.platform.crawl.helpers import run

QUIET = {"LOG_LEVEL": "WARNING"}


class _Recording(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.server.seen.append((self.path, list(self.headers.items())))
        self.send_response(200)
        if self.path == "/set":
            self.send_header("Set-Cookie", "sid=fromjar; Path=/")
            self.send_header("Set-Cookie", "jar=1; Path=/")
        elif self.path == "/echo":
            self.send_header("Set-Cookie", "seen=1; Path=/")
        elif self.path == "/drop":  # removes the jar's cookie "jar"
            self.send_header("Set-Cookie", "jar=; Max-Age=0; Path=/")
        elif self.path == "/forget":  # removes the jar's cookie "sid"
            self.send_header("Set-Cookie", "sid=; Max-Age=0; Path=/")
        body = b"<html>ok</html>"
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


@pytest.fixture
def server():
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Recording)
    httpd.daemon_threads = True
    httpd.seen = []
    httpd.origin = f"http://127.0.0.1:{httpd.server_address[1]}"
    threading.Thread(target=httpd.serve_forever, kwargs={"poll_interval": 0.02}, daemon=True).start()
    yield httpd
    httpd.shutdown()
    httpd.server_close()


def _received(server, path, name):
    return [value for seen, headers in server.seen if seen == path for key, value in headers
            if key.lower() == name.lower()]


class JarThenOwn(Spider):
    """Fills the jar from /set, then asks `path` with the case's cookies and Cookie header, then
    /after with none (what the jar holds by then)."""

    name = "jar_then_own"

    def start_requests(self):
        yield Request(self.origin + "/set", callback=self.own)

    def own(self, response):
        yield Request(self.origin + self.path, cookies=self.cookies, headers=self.headers, callback=self.after)

    def after(self, response):
        yield Request(self.origin + "/after", callback=self.done)

    def done(self, response):
        pass


# (path asked, the request's cookies, its Cookie header, the jar's pairs the line starts with (any
# order), the rest of the line exactly, the jar's pairs /after is sent)
JAR = ["sid=fromjar", "jar=1"]
COOKIE_LINES = {
    "a request cookie replaces the jar's of its name":
        ("/echo", {"sid": "abc"}, None, ["jar=1"], "sid=abc", JAR + ["seen=1"]),
    "so it does beside a Cookie header":
        ("/echo", {"sid": "abc"}, "h=2", ["jar=1"], "sid=abc; h=2", JAR + ["seen=1"]),
    "in the list form, for the request's domain":
        ("/echo", [{"name": "sid", "value": "abc", "domain": "127.0.0.1"}], None, ["jar=1"], "sid=abc",
         JAR + ["seen=1"]),
    "a request cookie for another path replaces nothing":
        ("/echo", [{"name": "sid", "value": "abc", "path": "/other"}], None, JAR, "", JAR + ["seen=1"]),
    "a request cookie of a name the jar lacks":
        ("/echo", {"other": "x"}, None, JAR, "other=x", JAR + ["seen=1"]),
    "a header cookie replaces the jar's of its name":
        ("/echo", {}, "sid=hdr", ["jar=1"], "sid=hdr", JAR + ["seen=1"]),
    "the request cookie wins over the header's, both over the jar's":
        ("/echo", {"sid": "abc"}, "sid=old; h=2", ["jar=1"], "sid=abc; h=2", JAR + ["seen=1"]),
    "a quoted semicolon stays as written":
        ("/echo", {}, 'h="x;y"', JAR, 'h="x;y"', JAR + ["seen=1"]),
    "a quoted semicolon beside a replaced pair":
        ("/echo", {"sid": "abc"}, 'sid=old; h="x;y"; k=3', ["jar=1"], 'sid=abc; h="x;y"; k=3', JAR + ["seen=1"]),
    "a header's separators stay as written":
        ("/echo", {}, "a=1;b=2", JAR, "a=1;b=2", JAR + ["seen=1"]),
    "a cookie the answer removes leaves the jar":
        ("/drop", {"sid": "abc"}, None, ["jar=1"], "sid=abc", ["sid=fromjar"]),
    "so does one the request's line left out":
        ("/forget", {"sid": "abc"}, None, ["jar=1"], "sid=abc", ["jar=1"]),
}


@pytest.mark.parametrize("case", COOKIE_LINES)
def test_the_cookie_line_of_a_request_after_the_jar_holds_cookies(server, caplog, case):
    path, cookies, header, jar_pairs, own, after = COOKIE_LINES[case]
    run(JarThenOwn, QUIET, origin=server.origin, path=path, cookies=cookies,
        headers={"Cookie": header} if header else {})
    [line] = _received(server, path, "Cookie")
    jar_sent = line.split("; ")[:len(jar_pairs)]
    assert sorted(jar_sent) == sorted(jar_pairs)
    assert line == "; ".join(jar_sent + ([own] if own else []))
    # the jar is the jar before, with what the answer changed
    [line] = _received(server, "/after", "Cookie")
    assert sorted(line.split("; ")) == sorted(after)
    # a pair of the header that a request cookie replaces is not dropped without a word
    assert ("sid=old" in (header or "")) == ("names 'sid', which the request's own cookies set" in caplog.text)


def _scrapy_line(origin, path, cookies):
    """The Cookie line Scrapy's cookie middleware gives the request of a case, after /set."""
    from scrapy import Spider as ScrapySpider
    from scrapy.downloadermiddlewares.cookies import CookiesMiddleware
    from scrapy.http import Request as ScrapyRequest, Response as ScrapyResponse

    middleware, spider = CookiesMiddleware(), ScrapySpider("oracle")
    first = ScrapyRequest(origin + "/set")
    middleware.process_request(first, spider)
    answer = ScrapyResponse(first.url, headers={"Set-Cookie": ["sid=fromjar; Path=/", "jar=1; Path=/"]}, request=first)
    middleware.process_response(first, answer, spider)
    own = ScrapyRequest(origin + path, cookies=cookies)
    middleware.process_request(own, spider)
    return own.headers.get("Cookie", b"").decode()


# The cases without a Cookie header (Scrapy's middleware drops one), but for the domain cookie on an
# IP address, which Python's cookie jar never sends back.
SCRAPY_AGREES = ["a request cookie replaces the jar's of its name", "a request cookie for another path replaces nothing",
                 "a request cookie of a name the jar lacks", "a cookie the answer removes leaves the jar"]


@pytest.mark.parametrize("case", SCRAPY_AGREES)
def test_the_jar_and_request_cookies_of_a_line_are_those_scrapy_sends(server, case):
    pytest.importorskip("scrapy")  # the peer, where it is installed
    path, cookies, _, _, _, _ = COOKIE_LINES[case]
    run(JarThenOwn, QUIET, origin=server.origin, path=path, cookies=cookies, headers={})
    [line] = _received(server, path, "Cookie")
    assert sorted(line.split("; ")) == sorted(_scrapy_line(server.origin, path, cookies).split("; "))


class Asking(Spider):
    """Asks /landing with the case's headers; what fails is kept by its errback."""

    name = "asking"

    def start_requests(self):
        yield Request(self.origin + "/landing", headers=self.headers, errback=self.failed)

    def parse(self, response):
        pass

    def failed(self, failure):
        self.failures.append(failure)


INJECTED = "X-Injected: value"
# (the request's headers, settings, whether the request is sent)
HEADER_LINES = {
    "CR LF in a value": ({"X-A": "1\r\n" + INJECTED}, {}, False),
    "LF in a value": ({"X-A": "1\n" + INJECTED}, {}, False),
    "CR in a value": ({"X-A": "1\r" + INJECTED}, {}, False),
    "NUL in a value": ({"X-A": "1\0" + INJECTED}, {}, False),
    "CR LF in a value of bytes": ({b"X-A": b"1\r\n" + INJECTED.encode()}, {}, False),
    "CR LF in a name": ({INJECTED + "\r\nX-A": "1"}, {}, False),
    "NUL in a name": ({"X-A\0" + INJECTED: "1"}, {}, False),
    "CR LF in the Cookie header": ({"Cookie": "h=2\r\n" + INJECTED}, {}, False),
    "CR LF in a default header": ({}, {"DEFAULT_REQUEST_HEADERS": {"X-A": "1\r\n" + INJECTED}}, False),
    "CR LF in a default Cookie header": ({}, {"DEFAULT_REQUEST_HEADERS": {"Cookie": "d=1\r\n" + INJECTED}}, False),
    "CR LF in the user agent": ({}, {"USER_AGENT": "agent\r\n" + INJECTED}, False),
    # the request's own header stands in for the default; robots.txt is asked without it
    "a default the request replaces": ({"X-A": "mine"}, {"DEFAULT_REQUEST_HEADERS": {"X-A": "1\r\n" + INJECTED},
                                                         "ROBOTSTXT_OBEY": True}, True),
}


@pytest.mark.parametrize("method", ["GET / HTTP/1.1\r\n" + INJECTED + "\r\nX-B:", "GE\0T", "G ET", ""])
def test_a_method_that_would_break_the_request_line_refuses_the_request(server, method):
    class Odd(Asking):
        def start_requests(self):
            yield Request(self.origin + "/landing", method=method, errback=self.failed)

    crawler = run(Odd, QUIET, origin=server.origin, headers={}, failures=[])
    assert server.seen == []
    [failure] = crawler.spider.failures
    assert isinstance(failure.value, ValueError) and "not a token" in str(failure.value)


@pytest.mark.parametrize("case", HEADER_LINES)
def test_a_header_that_would_break_its_line_refuses_the_request(server, case):
    headers, settings, sent = HEADER_LINES[case]
    crawler = run(Asking, {**QUIET, **settings}, origin=server.origin, headers=headers, failures=[])
    assert [name for _, received in server.seen for name, _ in received if name.lower() == "x-injected"] == []
    assert [path for path, _ in server.seen if path == "/landing"] == (["/landing"] if sent else [])
    if sent:
        assert _received(server, "/landing", "X-A") == ["mine"]
        assert crawler.spider.failures == [] and crawler.failures == []
        return
    [failure] = crawler.spider.failures
    assert isinstance(failure.value, ValueError) and "line break or NUL" in str(failure.value)
    [(url, cause)] = crawler.failures
    assert url == server.origin + "/landing" and "line break or NUL" in cause


def test_a_refused_header_is_named_in_the_log_without_its_value(server, caplog):
    caplog.set_level(logging.ERROR)
    run(Asking, QUIET, origin=server.origin, headers={"Authorization": "Bearer s3cret\r\n" + INJECTED}, failures=[])
    assert "Authorization" in caplog.text and "s3cret" not in caplog.text


class Refused(Spider):
    """Asks /landing once with the case's Request arguments; what fails is kept by its errback."""

    name = "refused"

    def start_requests(self):
        yield Request(self.origin + "/landing", errback=self.failed, **self.given)

    def parse(self, response):
        pass

    def failed(self, failure):
        self.failures.append(failure)


FORGED = "a\r\nX-Forged: 1"
SECRET = "v4lue-s3cret"
# (the request's arguments, settings, the refused name as the failure shows it)
REFUSED_NAMES = {
    "CR LF in a cookie name": ({"cookies": {FORGED: SECRET}}, {}, r"'a\r\nX-Forged: 1'"),
    "escape, tab and DEL in a cookie name": ({"cookies": {"a\x1b[2J\tb\x7f": SECRET}}, {}, r"'a\x1b[2J\tb\x7f'"),
    "a lone LF in a cookie name of the list form": ({"cookies": [{"name": "a\nb", "value": SECRET}]}, {},
                                                     r"'a\nb'"),
    "CR LF in a header name": ({"headers": {FORGED: SECRET}}, {}, r"'a\r\nX-Forged: 1'"),
    "NUL and escape in a header name": ({"headers": {"a\0\x1b[2Jb": SECRET}}, {}, r"'a\x00\x1b[2Jb'"),
    "CR LF in a default header name": ({}, {"DEFAULT_REQUEST_HEADERS": {FORGED: SECRET}}, r"'a\r\nX-Forged: 1'"),
    "CR LF in the method": ({"method": "GET\r\nX-Forged: 1"}, {}, r"'GET\r\nX-FORGED: 1'"),
}


@pytest.mark.parametrize("case", REFUSED_NAMES)
def test_a_refused_name_is_shown_escaped_in_the_log_and_the_failure(server, caplog, case):
    given, settings, shown = REFUSED_NAMES[case]
    caplog.set_level(logging.DEBUG)
    crawler = run(Refused, {**QUIET, **settings}, origin=server.origin, given=given, failures=[])
    assert server.seen == []
    [failure] = crawler.spider.failures
    [(_, cause)] = crawler.failures
    texts = [str(failure.value), failure.getErrorMessage(), cause, *(r.getMessage() for r in caplog.records)]
    # no line break of the name reaches a log line or a failure: every one is a line of its own
    assert [text for text in texts if "\r" in text or "\n" in text] == []
    assert shown in str(failure.value) and shown in cause and shown in caplog.text
    assert SECRET not in caplog.text and [text for text in texts if SECRET in text] == []


MEGABYTE = 1 << 20
# (the request's arguments, what the failure and the log line show of the refused name: its start
# escaped, and, for a long one, its full length)
BOUNDED_NAMES = {
    "bytes not UTF-8 and CR LF in a header name": ({"headers": {b"X-\xff\xfe\r\nForged": SECRET}},
                                                   [r"'X-\xff\xfe\r\nForged'"]),
    "a header name of a megabyte": ({"headers": {"X-Long\r\n" + "a" * (MEGABYTE - 8): SECRET}},
                                    [r"'X-Long\r\naaaa", "(1,048,576 characters)"]),
    "a cookie name of a megabyte": ({"cookies": {"c\r\n" + "b" * (MEGABYTE - 3): SECRET}},
                                    [r"'c\r\nbbbb", "(1,048,576 characters)"]),
    "a method of a megabyte": ({"method": "GET\r\n" + "m" * (MEGABYTE - 5)},
                               [r"'GET\r\nMMMM", "(1,048,576 characters)"]),
    "a short header name, shown whole": ({"headers": {"X-Short\r\nName": SECRET}}, [r"'X-Short\r\nName' holds"]),
}


@pytest.mark.parametrize("case", BOUNDED_NAMES)
def test_a_refused_name_is_shown_in_bounded_text_that_says_why(server, caplog, case):
    given, shown = BOUNDED_NAMES[case]
    caplog.set_level(logging.DEBUG)
    crawler = run(Refused, QUIET, origin=server.origin, given=given, failures=[])
    assert server.seen == []
    [failure] = crawler.spider.failures
    [(_, cause)] = crawler.failures
    [line] = [r.getMessage() for r in caplog.records if r.levelno >= logging.ERROR]
    for text in (str(failure.value), failure.getErrorMessage(), cause, line):
        assert "cannot carry" in text and [part for part in shown if part not in text] == []
        assert len(text) < 1000 and SECRET not in text


def test_a_long_cookie_name_the_cookie_header_names_is_cut_in_the_warning(server, caplog):
    name = "n" * 3000  # long, and still a line the server and libcurl take
    run(JarThenOwn, QUIET, origin=server.origin, path="/echo", cookies={name: "mine"},
        headers={"Cookie": name + "=theirs"})
    assert _received(server, "/echo", "Cookie") != []
    [line] = [r.getMessage() for r in caplog.records if "own cookies set" in r.getMessage()]
    assert "'nnnn" in line and "(3,000 characters)" in line and len(line) < 1000


# The names the request's cookies and its Cookie header both set.
NAMED_TWICE = {
    "two thousand short names": [f"c{i}" for i in range(2000)],
    "twenty long names": [f"{i}" + "n" * 1000 for i in range(20)],
    "three short names, all shown": ["a", "b", "c"],
}


@pytest.mark.parametrize("case", NAMED_TWICE)
def test_the_cookie_header_warning_is_one_bounded_line_that_counts_the_names_it_leaves_out(server, caplog, case):
    names = NAMED_TWICE[case]
    run(JarThenOwn, QUIET, origin=server.origin, path="/echo", cookies={n: "mine" for n in names},
        headers={"Cookie": "; ".join(n + "=theirs" for n in names)})
    [line] = [r.getMessage() for r in caplog.records if "own cookies set" in r.getMessage()]
    listed = line.split(" names ", 1)[1].split(", which the request's own cookies set", 1)[0]
    shown = re.findall(r"'([^']*)'", listed)
    more = re.fullmatch(r".* and ([0-9,]+) more", listed)
    # the first names, in order, each cut as a name is; then how many more
    assert shown and all(name.startswith(part) for name, part in zip(names, shown))
    assert len(shown) + (int(more[1].replace(",", "")) if more else 0) == len(names)
    assert len(line) < 2000


def test_an_argument_the_engine_does_not_know_is_named_escaped_without_its_value():
    from orvant.platform.crawl import crawler

    engine = crawler._native.Engine(crawler._native.EngineSettings())
    try:
        with pytest.raises(TypeError) as raised:
            engine.submit(1, "http://127.0.0.1:9/x", **{FORGED: SECRET})
    finally:
        engine.close()
    message = str(raised.value)
    assert r"'a\r\nX-Forged: 1'" in message
    assert "\r" not in message and "\n" not in message and SECRET not in message
