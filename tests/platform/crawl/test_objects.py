"""Settings, headers, requests and responses of the crawl framework."""

import pytest

from orvant.platform.crawl import (
    Headers,
    HtmlResponse,
    Link,
    Request,
    Response,
    Settings,
    TextResponse,
)


@pytest.mark.parametrize("writes,expected", [
    ([("default", 1), ("project", 2)], 2),
    ([("spider", 1), ("project", 2)], 1),
    ([("spider", 1), ("spider", 2)], 2),          # equal priority: the later write wins
    ([("cmdline", 1), ("spider", 2)], 1),
    ([("project", 1), ("cmdline", 2), ("spider", 3)], 2),
    ([(10, 1), ("default", 2)], 1),                # numeric priorities compare with the names
])
def test_settings_priorities(writes, expected):
    s = Settings()
    for priority, value in writes:
        s.set("X", value, priority=priority)
    assert s.get("X") == expected


@pytest.mark.parametrize("value,as_bool", [(True, True), (0, False), ("1", True), ("0", False), ("True", True),
                                            ("false", False)])
def test_settings_getbool(value, as_bool):
    s = Settings({"B": value})
    assert s.getbool("B") is as_bool


def test_settings_typed_getters_and_defaults():
    s = Settings({"N": "8", "F": "0.5", "L": "a,b", "D": '{"k": 1}'})
    assert (s.getint("N"), s.getfloat("F"), s.getlist("L"), s.getdict("D")) == (8, 0.5, ["a", "b"], {"k": 1})
    assert s.getint("CONCURRENT_REQUESTS") == 16  # a framework default
    assert s.get("MISSING", "fallback") == "fallback"
    with pytest.raises(ValueError):
        Settings({"B": "maybe"}).getbool("B")
    frozen = s.frozencopy()
    with pytest.raises(TypeError):
        frozen.set("N", 1)


def test_headers_are_case_insensitive_and_bytes():
    h = Headers({"Content-Type": "text/html", "set-cookie": ["a=1", "b=2"]})
    assert h.get("content-type") == b"text/html"
    assert h.get(b"CONTENT-TYPE") == b"text/html"
    assert h.get("Missing", b"") == b""
    assert h.get("Set-Cookie") == b"b=2"
    assert h.getlist("SET-COOKIE") == [b"a=1", b"b=2"]
    assert "CONTENT-type" in h


@pytest.mark.parametrize("url,error", [("no-scheme.example/x", ValueError), ("", ValueError), (b"http://x", TypeError)])
def test_request_needs_an_absolute_url(url, error):
    with pytest.raises(error):
        Request(url)


def test_request_escapes_its_url_and_copies_its_meta():
    meta = {"a": 1}
    r = Request("http://Example.ORG/a b?q=é", meta=meta)
    assert r.url == "http://example.org/a%20b?q=%C3%A9"
    r.meta["b"] = 2
    assert meta == {"a": 1}
    assert r.replace(url="http://other/").meta == {"a": 1, "b": 2}


def test_response_urljoin_follow_and_meta():
    req = Request("http://h.example/dir/page.html", meta={"depth": 3})
    resp = HtmlResponse("http://h.example/dir/page.html", body=b"<a href='x'>x</a>", request=req)
    assert resp.urljoin("../up.html") == "http://h.example/up.html"
    follow = resp.follow("next.html", callback=print, meta={"k": 1})
    assert (follow.url, follow.callback, follow.meta) == ("http://h.example/dir/next.html", print, {"k": 1})
    assert resp.follow(Link("http://o.example/")).url == "http://o.example/"
    assert resp.meta is req.meta
    assert str(resp) == "<200 http://h.example/dir/page.html>"


@pytest.mark.parametrize("headers,body,text", [
    ({"Content-Type": "text/html; charset=iso-8859-1"}, "café".encode("latin-1"), "café"),
    ({"Content-Type": "text/html"}, b"\xef\xbb\xbfbom", "bom"),
    ({"Content-Type": "text/html"}, '<meta charset="windows-1252">€'.encode("cp1252"), '<meta charset="windows-1252">€'),
    ({"Content-Type": "text/html; charset=no-such-codec"}, "é".encode(), "é"),
    ({}, b"\xff invalid", "\ufffd invalid"),
])
def test_text_decoding_follows_the_declared_charset(headers, body, text):
    assert HtmlResponse("http://h/", headers=headers, body=body).text == text


def test_css_and_xpath_come_from_the_html_layer():
    resp = HtmlResponse("http://h/", headers={"Content-Type": "text/html"},
                        body=b"<p><a href='/a'>A</a><a href='http://o/b'>B</a></p>")
    assert resp.css("a::attr(href)").getall() == ["/a", "http://o/b"]
    assert resp.xpath("//a/text()").getall() == ["A", "B"]


def test_binary_responses_have_no_text():
    resp = Response("http://h/x.pdf", body=b"%PDF")
    with pytest.raises(AttributeError):
        resp.text
    with pytest.raises(Exception):
        resp.css("a")
    assert not isinstance(resp, TextResponse)


DECLARED = [
    (HtmlResponse("http://h/", headers={"Content-Type": 'text/html; Charset="ISO-8859-1"'},
                  body=b'<meta charset="utf-8">x'), "iso-8859-1"),
    # A <meta> or a byte-order mark is the body's own mark, not a declaration of the response.
    (HtmlResponse("http://h/", headers={"Content-Type": "text/html"}, body=b'\xef\xbb\xbf<meta charset="cp1252">'),
     None),
    # The encoding a download handler gives comes before the header.
    (HtmlResponse("http://h/", headers={"Content-Type": "text/html; charset=cp1252"}, body=b"x", encoding="utf-8"),
     "utf-8"),
    (Response("http://h/x", headers={"Content-Type": "application/octet-stream; charset=koi8-r"}, body=b"x"),
     "koi8-r"),
]


@pytest.mark.parametrize("response,declared", DECLARED)
def test_declared_charset_of_a_response(response, declared):
    assert response.declared_charset == declared


@pytest.mark.parametrize("response,declared", DECLARED)
def test_a_handed_body_carries_its_declared_charset(response, declared):
    import pickle

    from orvant.platform.crawl.http import PageBody, as_handed

    handed = as_handed(response)
    assert type(handed) is type(response) and (handed.url, handed.status) == (response.url, response.status)
    assert handed.body == response.body and isinstance(handed.body, bytes)
    assert handed.body.charset == declared
    if isinstance(response, TextResponse):
        assert handed.text == response.text  # read as before: a handler-given encoding is kept
    copy = pickle.loads(pickle.dumps(handed.body))
    assert (type(copy), copy, copy.charset) == (PageBody, response.body, declared)
    assert as_handed(handed) is handed
