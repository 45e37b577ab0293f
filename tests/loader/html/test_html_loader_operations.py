"""The loaders' named operations called one by one, on nodes of a parsed page."""

import pytest

from orvant.loader.html.flat import html_flat_base_handler as leaf
from orvant.loader.html.flat import html_flat_merger as merger
from orvant.loader.html.flat.html_flat_loader import HTMLFlatLoader
from orvant.loader.html.nested import html_nested_base_handler as nleaf
from orvant.loader.html.nested import html_nested_element_handler as nelement
from orvant.loader.html.utils.flat_table_utils import FlatTableUtils
from orvant.loader.html.utils.removed_components import RemovedComponents
from orvant.model.element import Element
from orvant.model.element_metadata import ElementMetadata
from orvant.platform.html import HtmlResponse

HEAD = ElementMetadata(source="s", source_type="html", loaded_datetime="d", title="T")


def node(markup, query):
    return HtmlResponse(url="u", body=f"<html><body>{markup}</body></html>", encoding="utf-8").css(query)


def el(text, tags=None):
    md = ElementMetadata(source="s", source_type="html", loaded_datetime="d")
    if tags is not None:
        md.html_tags = tags
    return Element(text=text, metadata=md)


@pytest.mark.parametrize(
    "handle, flat, nested",
    [
        (None, True, True),
        ("text", True, True),
        (node("<div>x</div>", "div"), False, False),
        (node("<div>x</div>", "div")[0], False, False),
        (node("<div>x</div>", "div::text")[0], True, True),
        (node("<img src='a'>", "img"), True, True),
        (node("<script>x</script>", "script"), True, True),
        (node("<table></table>", "table"), False, True),
        (node("", "table"), False, False),
    ],
)
def test_leaf_test(handle, flat, nested):
    assert leaf.is_base_element(handle, RemovedComponents()) is flat
    assert nleaf.is_base_element(handle, RemovedComponents()) is nested


def test_leaf_handlers_build_elements():
    assert [e.text for e in leaf.handle_base_element("  a \n b ", HEAD, None)] == ["a b"]
    assert leaf.handle_base_element(None, HEAD, None) == []
    assert leaf.handle_base_element(node("<div>x</div>", "div"), HEAD, None) == []
    (img,) = leaf.get_handler("img")(node("<img alt='L' src='/l.png'>", "img"), HEAD)
    assert (img.text, img.metadata.html_tags, img.metadata.title) == ("[L](/l.png)", ["img"], "T")
    assert leaf.get_handler("table") is None and leaf.get_handler("p") is None
    assert leaf._handle_source(node("<video><source src='a' type='t'></video>", "video > *")) == {
        "tag": "source", "src": "a", "type": "t"}
    (br,) = leaf._handle_br(None, HEAD)
    assert br.text == "\n" and "html_tags" not in br.metadata.dict()
    text = leaf._create_text_dict("m", HEAD)
    text.metadata.title = "changed"
    assert HEAD.title == "T"


def test_transparent_tags_change_the_given_records_in_place():
    records = [el("a"), el("b", ["p"])]
    out = merger._handle_other_tag(node("<div></div>", "div"), records, HEAD)
    assert out is records
    assert [r.metadata.html_tags for r in records] == [["div"], ["div", "p"]]
    assert merger.merge_html_elements(node("<span></span>", "span"), records, HEAD) is records
    assert records[1].metadata.html_tags == ["span", "div", "p"]


def test_lists_rewrite_their_items_and_join_them():
    items = [el("a", ["li"]), el("b\nc", ["li"])]
    (joined,) = merger._handle_list(node("<ol></ol>", "ol"), items, HEAD)
    assert joined.text == "1. a\n2. b\n   c\n"
    assert joined.metadata.html_tags == ["ol"]
    assert [i.text for i in items] == ["a", "b\n   c"]


@pytest.mark.parametrize(
    "tag, name",
    [("a", "_handle_a"), ("p", "_handle_p"), ("h4", "_handle_h"), ("li", "_handle_list_item"),
     ("ul", "_handle_list"), ("td", "_handle_table_item"), ("tr", "_handle_table_row"),
     ("table", "_handle_table"), ("div", "_handle_other_tag"), (None, "_handle_other_tag"), ("H1", "_handle_other_tag")],
)
def test_merge_dispatch(tag, name):
    assert merger._get_handler(tag) is getattr(merger, name)


def test_flatten_joins_and_merges_metadata():
    joined = merger._flatten_elements([el("a", ["b"]), el("\n"), el("c")], HEAD, "-")
    assert joined.text == "a-\nc-"
    assert joined.metadata.dict() == {"source": "s", "source_type": "html", "loaded_datetime": "d",
                                      "html_tags": ["b"], "title": "T"}


def test_extract_html_element_walks_one_node():
    records = HTMLFlatLoader.extract_html_element(node("<div><p>x</p>y</div>", "div"), HEAD, RemovedComponents())
    assert [(r.text, r.metadata.html_tags) for r in records] == [("x", ["div", "p"]), ("y", ["div"])]


def test_nested_operations():
    div = node("<div class='c'><a href='/x'>go</a></div>", "div")
    assert nleaf.get_element_content(div, None) == [
        {"tag": "div", "class": "c", "content": [{"tag": "a", "href": "/x", "class": None,
                                                  "content": [{"tag": "text", "content": "go"}]}]}]
    assert nelement.get_element(div) == {"tag": "div", "class": "c"}
    assert nelement.get_handler("a") is nelement._handle_a
    assert nelement.get_handler(None) is nelement._handle_common
    assert nelement._handle_a(node("<a>x</a>", "a")) == {"tag": "a"}
    assert nleaf.get_handler("table") is nleaf._handle_table and nleaf.get_handler("a") is None
    assert nleaf._handle_img(node("<img alt='x'>", "img")) is None
    assert nleaf._handle_source(node("<video><source src='a'></video>", "video > *")) is None
    assert nleaf.create_text_dict(" raw ") == {"tag": "text", "content": " raw "}
    assert nleaf.handle_base_element(" a  b ", None) == [{"tag": "text", "content": "a b"}]


def handled_rows(page):
    """Cell and row records made by the merger's own handlers, as the walk would make them."""
    rows = []
    for tr in page.css("tr"):
        cells = []
        for c in tr.css("th, td"):
            cells += merger._handle_table_item(c, [el(c.css("::text").get(), tags=[])], HEAD)
        rows += merger._handle_table_row(tr, cells, HEAD)
    return rows


@pytest.mark.parametrize("markup, grid", [
    ("<table><tr><th>H1<th>H2<tr><td colspan=2>Wide</table>", [["H1", "H2"], ["Wide", "Wide"]]),
    ("<table><tr><td rowspan=2>A<td>B<tr><td>C</table>", [["Data 1", "Data 2"], ["A", "B"], ["A", "C"]]),
])
def test_row_records_of_the_row_handler_build_the_table(markup, grid):
    page = HtmlResponse(url="u", body=f"<html><body>{markup}</body></html>", encoding="utf-8")
    rows = handled_rows(page)
    assert all(isinstance(cell, Element) for row in rows for cell in row.metadata.row_item)
    assert FlatTableUtils().generate_tables(rows) == [grid]
    table = page.css("table")[0]
    for built in (merger._handle_table(table, rows, HEAD), merger.merge_html_elements(table, rows, HEAD)):
        assert [(r.structure, r.metadata.raw_table) for r in built] == [("table", grid)]
    [loaded] = [r for r in HTMLFlatLoader().load(f"<html><body>{markup}</body></html>") if r["structure"] == "table"]
    assert loaded["metadata"]["raw_table"] == grid
