"""The HTML document layer as Python sees it: responses, selectors, selector lists, queries."""

import pytest

from orvant.platform.html import HtmlResponse, QueryError, Selector, SelectorList, remove_tags

PAGE = (
    "<html><head><title> Hi </title><meta name='a' content='1'></head>"
    "<body><div id='d1'><p>one</p><p>two <b>bold</b></p></div>"
    "<div id='d2'><p>three</p></div><a href='/x?a=1&amp;b=2'>link</a></body></html>"
)


@pytest.fixture
def response():
    return HtmlResponse("https://example.org/page", body=PAGE, encoding="utf-8")


@pytest.mark.parametrize(
    "body, expected_text, expected_title",
    [
        (PAGE, PAGE, "Hi"),
        (PAGE.encode("utf-8"), PAGE, "Hi"),
        ("<title>caf\u00e9</title>".encode("utf-8"), "<title>caf\u00e9</title>", "caf\u00e9"),
        (b"<title>\xff</title>", "<title>\ufffd</title>", "\ufffd"),
        ("", "", None),
        ("   \x00  ", "   \x00  ", None),
    ],
)
def test_response_keeps_text_and_url(body, expected_text, expected_title):
    r = HtmlResponse("u://1", body=body)
    assert r.url == "u://1"
    assert r.text == expected_text
    assert isinstance(r.body, bytes)
    got = r.css("title::text").get()
    assert (got.strip() if got is not None else None) == expected_title


def test_response_url_and_keywords_as_the_loaders_pass_them():
    r = HtmlResponse(url="result", body="<html><body><p>x</p></body></html>", encoding="utf-8")
    assert r.url == "result"
    assert r.css("body").xpath("name()").get() == "body"


@pytest.mark.parametrize(
    "query, expected",
    [
        ("p::text", ["one", "two ", "three"]),
        ("div > p", ["<p>one</p>", "<p>two <b>bold</b></p>", "<p>three</p>"]),
        ("#d2 p::text", ["three"]),
        ("a::attr(href)", ["/x?a=1&b=2"]),
        ("head > meta", ["<meta name=\"a\" content=\"1\">"]),
        ("p, a", ["<p>one</p>", "<p>two <b>bold</b></p>", "<p>three</p>", '<a href="/x?a=1&amp;b=2">link</a>']),
        ("a, p", ["<p>one</p>", "<p>two <b>bold</b></p>", "<p>three</p>", '<a href="/x?a=1&amp;b=2">link</a>']),
        ("div:has(b)::attr(id)", ["d1"]),
        ("nothing", []),
    ],
)
def test_css_results_in_document_order(response, query, expected):
    assert response.css(query).getall() == expected


def test_selector_list_applies_queries_to_each_member_in_order(response):
    divs = response.css("div")
    assert isinstance(divs, SelectorList) and len(divs) == 2
    reordered = divs[::-1]
    assert reordered.css("p::text").getall() == ["three", "one", "two "]
    assert reordered.xpath("@id").getall() == ["d2", "d1"]
    assert [type(s) for s in divs] == [Selector, Selector]
    assert divs[-1].attrib == {"id": "d2"}


@pytest.mark.parametrize(
    "selection, name, attrib, get",
    [
        (lambda r: r.css("div"), "div", {"id": "d1"}, '<div id="d1"><p>one</p><p>two <b>bold</b></p></div>'),
        (lambda r: r.css("span"), None, {}, None),
        (lambda r: r.css("p::text"), None, "raises", "one"),
        (lambda r: r.xpath("//comment()"), None, {}, None),
    ],
)
def test_first_member_answers_for_the_list(response, selection, name, attrib, get):
    sel = selection(response)
    assert sel.xpath("name()").get() == name
    assert sel.get() == get
    if attrib == "raises":
        with pytest.raises(AttributeError):
            sel.attrib
    else:
        assert sel.attrib == attrib


def test_text_node_has_no_name_children_or_attributes(response):
    text = response.css("p::text")[0]
    assert text.get() == "one"
    assert text.xpath("name()").get() is None
    assert text.css("*").getall() == []
    with pytest.raises(AttributeError):
        text.attrib


def test_get_default_and_getall_of_one_selector(response):
    assert response.css("span").get(default="none") == "none"
    assert response.css("p")[0].getall() == ["<p>one</p>"]


@pytest.mark.parametrize(
    "query",
    ["p:nth-child(1)", "p::first-line", "p:hover", "svg|rect", "p[", "div :scope", "p:contains('x')"],
)
def test_unsupported_css_is_an_error_not_an_empty_result(response, query):
    with pytest.raises(QueryError) as err:
        response.css(query)
    assert query in str(err.value)
    assert isinstance(err.value, ValueError)


def test_bad_xpath_is_an_error(response):
    with pytest.raises(QueryError, match="XPath error"):
        response.xpath("//p[")


def test_queries_must_be_strings(response):
    with pytest.raises(TypeError):
        response.css(None)


@pytest.mark.parametrize(
    "query, expected",
    [
        ("count(//p)", "3.0"),
        ("count(//p) > 2", "1"),
        ("string(//b)", "bold"),
        ("//p/text()", "one"),
    ],
)
def test_xpath_values(response, query, expected):
    assert response.xpath(query).get() == expected


def test_page_deeper_than_the_interpreter_stack():
    depth = 100_000
    r = HtmlResponse("u", body="<div>" * depth + "deep")
    assert r.css("div::text").getall() == ["deep"]
    assert len(r.css("div")) == depth
    assert r.css("body").get().count("<div>") == depth


@pytest.mark.parametrize(
    "markup, expected",
    [
        ("<b>AT&amp;T</b>", "AT&amp;T"),
        ("<p title='a>b'>x</p><!-- c > d -->y", "xy"),
        ("1 < 2 > 0", "1 < 2 > 0"),
    ],
)
def test_remove_tags_changes_nothing_but_tags(markup, expected):
    assert remove_tags(markup) == expected
