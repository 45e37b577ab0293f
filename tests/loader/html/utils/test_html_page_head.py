"""Page head helpers: HTML detection, page metadata from the head, the title element, and
HtmlLoadException."""

import datetime
import re

import pytest

from orvant.loader.html.exception import HtmlLoadException
from orvant.loader.html.utils.html_utils import extract_html_head, extract_html_title_tag, is_html_content
from orvant.model.element_metadata import ElementMetadata
from orvant.platform.html import HtmlResponse

CALLER = {"source_type": "T", "source": "S", "loaded_datetime": "D"}


def page(head="", body=""):
    return HtmlResponse("https://example.org/p", body=f"<html><head>{head}</head><body>{body}</body></html>")


@pytest.mark.parametrize(
    "text, expected",
    [
        ("<HTML><BODY>x</BODY></HTML>", True),
        ("<html>", False),
        ("</html>", False),
        ("</html> then <html", True),
        ("", False),
        ("<htmlfoo></html>", True),
        ("<ht ml></html>", False),
    ],
)
def test_is_html_content(text, expected):
    assert is_html_content(text) is expected


@pytest.mark.parametrize(
    "head, expected",
    [
        ('<meta charset="utf-8">', {"charset": "utf-8"}),
        ('<meta property="og:title" content="A">', {"og:title": "A"}),
        ('<meta name="description" content="D">', {"description": "D"}),
        ('<meta http-equiv="refresh" content="5">', {"refresh": "5"}),
        ('<meta name="a" content="1"><meta name="a" content="2">', {"a": "2"}),
        ('<meta charset="x" name="n" content="c">', {"charset": "x"}),
        ('<meta property="p" name="n" content="c">', {"p": "c"}),
        ('<meta name="n">', {}),
        ('<meta content="c">', {}),
        ('<meta name="A&amp;B" content=" v ">', {"A&B": " v "}),
    ],
)
def test_head_meta_rules(head, expected):
    md = extract_html_head(page(head), None).dict()
    extra = {k: v for k, v in md.items() if k not in ("source", "source_type", "loaded_datetime", "title")}
    assert extra == expected


def test_meta_outside_head_gives_nothing():
    md = extract_html_head(page(body='<meta name="b" content="x">'), None).dict()
    assert "b" not in md


@pytest.mark.parametrize("element_metadata", [None, {}])
def test_defaults_without_caller_metadata(element_metadata):
    before = datetime.datetime.now().replace(microsecond=0)
    md = extract_html_head(page('<meta name="source" content="M">'), element_metadata)
    after = datetime.datetime.now()
    assert (md.source_type, md.source) == ("html", "https://example.org/p")
    assert re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d", md.loaded_datetime)
    assert before <= datetime.datetime.strptime(md.loaded_datetime, "%Y-%m-%d %H:%M:%S") <= after


@pytest.mark.parametrize(
    "head, caller, expected",
    [
        # head entries override the caller's other entries ...
        ('<meta name="author" content="Y">', {**CALLER, "author": "X"}, {**CALLER, "author": "Y"}),
        # ... but never the caller's provenance
        (
            '<meta name="source" content="M"><meta name="source_type" content="M"><meta name="loaded_datetime" content="M">',
            CALLER,
            CALLER,
        ),
        ('<meta name="k" content="v">', {**CALLER, "k": "old", "z": 1}, {**CALLER, "k": "v", "z": 1}),
    ],
)
def test_caller_metadata_and_head_precedence(head, caller, expected):
    given = dict(caller)
    md = extract_html_head(page(head), caller)
    assert md.dict() == expected
    assert caller == given


def test_caller_values_are_kept_as_given():
    marker = ["list"]
    md = extract_html_head(page(), {**CALLER, "tags": marker})
    assert md.tags is marker


@pytest.mark.parametrize(
    "caller, tail",
    [
        ({"source_type": "T", "source": "S"}, "element_metadata should contain source_type, source, and loaded_datetime"),
        ({"x": 1}, "element_metadata should contain source_type, source, and loaded_datetime"),
        ({**CALLER, "source": None}, None),
    ],
)
def test_failures_are_html_load_exceptions_with_their_cause(caller, tail):
    with pytest.raises(HtmlLoadException) as err:
        extract_html_head(page(), caller)
    assert err.value.message.startswith("Failed to get metadata from response: ")
    assert str(err.value) == err.value.message
    assert err.value.__cause__ is not None
    if tail is not None:
        assert err.value.message == "Failed to get metadata from response: " + tail
        assert str(err.value.__cause__) == tail


def test_a_response_that_is_not_a_page_is_wrapped():
    with pytest.raises(HtmlLoadException, match="^Failed to get metadata from response: "):
        extract_html_head(object(), None)


@pytest.mark.parametrize(
    "head, caller, expected",
    [
        ("<title>  Hello \n</title>", None, "Hello"),
        ("<title>   </title>", None, ""),
        ('<title></title><meta name="title" content="M">', None, "M"),
        ("", {**CALLER, "title": "C"}, "C"),
        ('<title>T</title><meta name="title" content="M">', {**CALLER, "title": "C"}, "T"),
        ("<title>a<!--c-->b</title>", None, "a"),  # the first text node
    ],
)
def test_title_rules(head, caller, expected):
    md = extract_html_head(page(head), caller)
    assert md.title == expected
    [title] = extract_html_title_tag(md)
    assert (title.text, title.structure) == (expected, "title")
    assert title.metadata.html_tags == ["title"]
    assert "html_tags" not in md.dict()


def test_title_element_carries_a_copy_of_the_page_metadata():
    md = extract_html_head(page("<title>T</title>"), {**CALLER, "nested": {"a": [1]}})
    [title] = extract_html_title_tag(md)
    title.metadata.nested["a"].append(2)
    assert md.nested == {"a": [1]}


@pytest.mark.parametrize(
    "metadata",
    [
        ElementMetadata(source="s", source_type="t", loaded_datetime="d"),
        ElementMetadata(source="s", source_type="t", loaded_datetime="d", title=5),
        {"title": "dict, not metadata"},
        None,
    ],
)
def test_title_element_failures_give_an_empty_list(metadata):
    assert extract_html_title_tag(metadata) == []


def test_html_load_exception_keeps_its_message():
    e = HtmlLoadException("x")
    assert (e.message, str(e), e.args) == ("x", "x", ("x",))
    assert isinstance(e, Exception)
