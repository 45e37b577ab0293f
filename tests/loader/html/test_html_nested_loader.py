import copy

import collections

import pytest

from orvant.loader.html import HTMLFlatLoader, HTMLNestedLoader
from orvant.loader.html.exception import HtmlLoadException
from orvant.loader.html.nested.dictionary_utils import DictionaryUtils
from html_filters import FailsFrom
from orvant.loader.html.utils.removed_components import RemovedComponents
from orvant.parser.html import HTMLNestedParser

INFO = "Failed to get info from response: "
CONTENT = "Failed to get element content: "


def page(body, head=""):
    return f"<html><head>{head}</head><body>{body}</body></html>"


def load(body, head="", **kwargs):
    return HTMLNestedLoader().load(page(body, head), **kwargs)


def without_metadata(tree):
    tree = copy.deepcopy(tree)
    tree[0].pop("metadata")
    return tree


def text(t):
    return {"tag": "text", "content": t}


def test_worked_example():
    tree = load('<div class="container"><h1>Welcome to My Website</h1><div>Hello World</div></div>'
                "<p>This is another paragraph.</p>")
    assert tree == [
        {"tag": "div", "class": "container", "content": [
            {"tag": "h1", "class": None, "content": [text("Welcome to My Website")]},
            {"tag": "div", "class": None, "content": [text("Hello World")]},
        ], "metadata": tree[0]["metadata"]},
        {"tag": "p", "class": None, "content": [text("This is another paragraph.")]},
    ]
    assert list(tree[0]) == ["tag", "class", "content", "metadata"]
    md = tree[0]["metadata"]
    assert list(md) == ["source", "source_type", "loaded_datetime"]
    assert (md["source"], md["source_type"]) == ("result", "html")


@pytest.mark.parametrize(
    "body, want",
    [
        ("lead <b>bold</b>", [text("lead"), {"tag": "b", "class": None, "content": [text("bold")]}]),
        ("<p>A <b>word</b> .</p>",
         [{"tag": "p", "class": None, "content": [text("A"), {"tag": "b", "class": None, "content": [text("word")]},
                                                   text(".")]}]),
        ("<div>  two\n\twords  </div><!-- c --> <span></span>",
         [{"tag": "div", "class": None, "content": [text("two words")]},
          {"tag": "span", "class": None, "content": []}]),
        ("<a href='/x' class='l k'>go</a><a>no</a><a href=''>e</a>",
         [{"tag": "a", "href": "/x", "class": "l k", "content": [text("go")]},
          {"tag": "a", "class": None, "content": [text("no")]},
          {"tag": "a", "href": "", "class": None, "content": [text("e")]}]),
        ("<br class='c'>", [{"tag": "br", "content": "\n", "class": "c"}]),
        ("<img src='s.png'><img alt='a'><img src=''><img alt='' src='t.png'>",
         [{"tag": "img", "src": "s.png", "class": None}, {"tag": "img", "alt": "", "src": "t.png", "class": None}]),
        ("<picture><source srcset='x'></source><img src='p.png'></picture>",
         [{"tag": "picture", "class": None, "content": [{"tag": "source", "class": None, "content": []},
                                                        {"tag": "img", "src": "p.png", "class": None}]}]),
        ("<audio><source src='a.ogg' type='audio/ogg'></audio><video src=''><source src='v' type='t'></video>"
         "<video><source src='v.mp4'><source src='w.mp4' type='video/mp4'></video>"
         "<audio><track src='t'><source src='a' type='t'></audio>",
         [{"tag": "audio", "src": "a.ogg", "class": None}, {"tag": "video", "src": "", "class": None},
          {"tag": "video", "class": None}, {"tag": "audio", "class": None}]),
        ("<iframe></iframe><embed src='e'>", [{"tag": "iframe", "class": None}, {"tag": "embed", "src": "e", "class": None}]),
        ("<input placeholder='' ><input value=''><input placeholder='P' value='V'><input placeholder='' value='V'>",
         [{"tag": "input", "content": [text("")], "class": None},
          {"tag": "input", "content": [text("P")], "class": None},
          {"tag": "input", "content": [text("V")], "class": None}]),
        ("<input type='hidden' value='token'><input type='Password' value='pw'><input value='k'>",
         [{"tag": "input", "content": [text("k")], "class": None}]),
        ("<svg>\n <rect/>\n</svg>", [{"tag": "svg", "content": "<svg> <rect></rect> </svg>", "class": None}]),
        ("<script>x</script><p>k</p>", [{"tag": "p", "class": None, "content": [text("k")]}]),
    ],
)
def test_records(body, want):
    assert without_metadata(load(body)) == want


def test_tables_hold_their_table_record():
    tree = load("<table class='t'><tr><td colspan='2'>A</td></tr><tr><td>b</td><td>c</td></tr></table>")
    assert list(tree[0]) == ["tag", "content", "class", "metadata"]
    assert (tree[0]["tag"], tree[0]["class"], len(tree[0]["content"])) == ("table", "t", 1)
    record = tree[0]["content"][0]
    assert record["table_content"] == [["A", "A"], ["b", "c"]]
    assert record["table_meta"] == {"table_row_type": ["body", "body"], "max_char_count_per_column": [1, 1]}


def test_cells_a_form_wraps_in_a_row_reach_the_table_text_as_on_the_flat_road():
    body = ("<h1>People</h1><table><tr><th>Name</th><th>Action</th></tr>"
            "<tr><form action='/x'><td>Alice</td><td>Go</td></form></tr>"
            "<tr><td>Bob</td><td>Stay</td></tr></table>")
    tree = load(body)
    grid = [["Name", "Action"], ["Alice", "Go"], ["Bob", "Stay"]]
    assert tree[1]["content"][0]["table_content"] == grid
    (flat,) = [r for r in HTMLFlatLoader().load(page(body)) if r["structure"] == "table"]
    assert flat["metadata"]["raw_table"] == grid
    texts = [r["text"] for r in HTMLNestedParser().parse(tree)]
    assert texts[-1] == "| Name  | Action |\n|-------|--------|\n| Alice | Go     |\n| Bob   | Stay   |\n"


# Rows a form wraps (the legacy <table><form><tr>..., which the parser keeps as the rows' parent) are
# rows of the table on both roads: (table markup, rows, row types).
FORM_WRAPPED_ROWS = {
    "some rows wrapped": ("<tr><th>Name</th></tr><form action='/x'><tr><td>Alice</td></tr></form><tr><td>Bob</td></tr>",
                          [["Name"], ["Alice"], ["Bob"]], ["header", "body", "body"]),
    "every row wrapped": ("<form><tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr></form>",
                          [["a", "b"], ["c", "d"]], ["body", "body"]),
    "nested forms": ("<form><tbody><form><tr><td>in</td></tr></form></tbody></form><tr><td>out</td></tr>",
                     [["in"], ["out"]], ["body", "body"]),
    "forms in sections": ("<thead><form><tr><td>H</td></tr></form></thead><tbody><form><tr><td>b</td></tr></form>"
                          "</tbody><tfoot><form><tr><td>F</td></tr></form></tfoot>",
                          [["H"], ["b"], ["F"]], ["header", "body", "footer"]),
}


@pytest.mark.parametrize("case", FORM_WRAPPED_ROWS, ids=list(FORM_WRAPPED_ROWS))
def test_rows_a_form_wraps_are_rows_on_both_roads(case):
    table, rows, types = FORM_WRAPPED_ROWS[case]
    body = f"<p>before</p><table>{table}</table><p>after</p>"
    tree = load(body)
    assert [r["tag"] for r in tree] == ["p", "table", "p"]
    record = tree[1]["content"][0]
    assert (record["table_content"], record["table_meta"]["table_row_type"]) == (rows, types)
    (flat,) = [r for r in HTMLFlatLoader().load(page(body)) if r["structure"] == "table"]
    made_up = [] if types[0] == "header" else [[f"Data {i + 1}" for i in range(len(rows[0]))]]
    assert flat["metadata"]["raw_table"] == made_up + rows
    texts = [r["text"] for r in HTMLNestedParser().parse(tree)]
    assert texts[1].count("\n") == len(rows) + 1 + len(made_up)


def test_a_refused_table_is_named_by_its_place_after_tables_inside_tables(caplog):
    # the tables before it, one inside the other, are already read when it is refused
    tree = load('<table><tr><td><table><tr><td>in</td></tr></table></td></tr></table>'
                '<table id="big"><tr>' + "<td></td>" * 1000 + '</tr><tr><td rowspan="0" colspan="1000">big</td></tr>'
                + "<tr><td>r</td></tr>" * 5000
                + "</table>")
    assert [r["tag"] for r in tree] == ["table"] + ["text"] * 5001
    assert [r.getMessage().split(" as text")[0] for r in caplog.records] == [
        "Kept the cell text of table 3 (id 'big') of page result"]


def test_first_record_of_any_kind_takes_the_metadata():
    tree = load("first <p>x</p>", "<title> T </title>")
    assert list(tree[0]) == ["tag", "content", "metadata"]
    assert tree[0]["metadata"]["title"] == "T"
    assert all("metadata" not in r for r in tree[1:])


class Drop(RemovedComponents):
    def get_full_class(self):
        return ["gone"]


@pytest.mark.parametrize(
    "source, options",
    [
        (page(""), {}),
        (page("  \n "), {}),
        (page("<script>x</script>"), {}),
        ("<html><head><title>t</title></head></html>", {}),
        ('<html><body class="gone"><p>x</p></body></html>', {"removed_components": Drop()}),
    ],
)
def test_pages_without_records_fail(source, options):
    with pytest.raises(HtmlLoadException) as info:
        HTMLNestedLoader().load(source, **options)
    assert info.value.message.startswith(INFO)
    assert isinstance(info.value.__cause__, IndexError)
    assert info.value.message == INFO + str(info.value.__cause__)


def test_metadata_failure_stops_before_the_walk():
    with pytest.raises(HtmlLoadException) as info:
        load("<p>x</p>", element_metadata={"source": "s", "source_type": "html"})
    assert info.value.message == (INFO + "Failed to get metadata from response: "
                                  "element_metadata should contain source_type, source, and loaded_datetime")
    assert isinstance(info.value.__cause__, HtmlLoadException)


@pytest.mark.parametrize("n, level", [(1, 1), (2, 2), (3, 3)])
def test_a_walk_error_says_once_what_failed_and_where(n, level):
    with pytest.raises(HtmlLoadException) as info:
        load("<div><p>x</p></div>", removed_components=FailsFrom(n, ValueError("boom")))
    assert info.value.message == INFO + CONTENT + f"boom (at nesting level {level} of page result)"
    assert isinstance(info.value.__cause__, ValueError) and info.value.__cause__.args == ("boom",)


def test_a_page_too_deep_fails_cleanly():
    depth = 100_000
    with pytest.raises(HtmlLoadException) as info:
        load("<div>" * depth + "x" + "</div>" * depth)
    assert info.value.message == (INFO + CONTENT + "the page nests elements more than 512 levels deep "
                                  "(at nesting level 513 of page result)")
    assert isinstance(info.value.__cause__, RecursionError)


def test_two_loads_share_nothing():
    a, b = load("<p>x</p><p>y</p>"), load("<p>x</p><p>y</p>")
    assert without_metadata(a) == without_metadata(b)
    a[1]["content"].append("changed")
    assert b[1]["content"] == [text("y")]


@pytest.mark.parametrize(
    "op, args, want",
    [
        ("add_or_skip_value", ({"k": 1}, "k", None), {"k": 1}),
        ("add_or_skip_value", ({}, "k", ""), {"k": ""}),
        ("add_or_skip_value", ({"k": 1, "j": 2}, "k", 3), {"k": 3, "j": 2}),
        ("append_value", ({"k": None}, "k", 1), {"k": [1]}),
        ("append_value", ({"j": 0}, "k", 1), {"j": 0, "k": [1]}),
        ("put_key_to_bottom", ({"a": 1, "b": 2}, "a"), {"b": 2, "a": 1}),
        ("put_key_to_bottom", ({"a": 1}, "z"), {"a": 1}),
    ],
)
def test_dictionary_utils(op, args, want):
    result = getattr(DictionaryUtils, op)(*args)
    assert result is args[0]
    assert list(result.items()) == list(want.items())


@pytest.mark.parametrize("mapping", [
    pytest.param(lambda pairs: collections.OrderedDict(pairs), id="OrderedDict"),
    pytest.param(lambda pairs: type("Sub", (dict,), {})(pairs), id="dict subclass"),
    pytest.param(lambda pairs: collections.UserDict(pairs), id="UserDict"),
])
def test_dictionary_utils_keep_any_mapping_whole(mapping):
    d = mapping([("a", 1), ("b", 2), ("c", None)])
    assert DictionaryUtils.put_key_to_bottom(d, "a") is d
    DictionaryUtils.add_or_skip_value(d, "d", 4)
    DictionaryUtils.append_value(d, "c", 5)
    DictionaryUtils.put_key_to_bottom(d, "b")
    assert list(d.items()) == [("c", [5]), ("a", 1), ("d", 4), ("b", 2)]
    assert dict(d) == {"a": 1, "b": 2, "c": [5], "d": 4} and len(d) == 4
    if isinstance(d, collections.OrderedDict):
        d.move_to_end("c")  # its own order book still works
        assert list(d) == ["a", "d", "b", "c"]


def test_append_value_appends_to_the_stored_list():
    stored = [0]
    d = {"k": stored}
    DictionaryUtils.append_value(d, "k", 1)
    assert d["k"] is stored and stored == [0, 1]
