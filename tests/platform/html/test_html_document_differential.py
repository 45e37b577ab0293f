"""The document layer against Debian's python3-parsel (on python3-lxml, the same libxml2): the
queries the HTML components use give the same nodes, the same markup and the same attributes,
byte for byte, on generated pages and on the pinned corpus of named pages the loader tests use
(the same on every machine)."""

import parsel
import pytest

from orvant.platform.html import HtmlResponse

from tests.loader.html.html_corpus import corpus, pinned
from tests.platform.html.html_pages import page, table_page

ROW_QUERY = (
    ":scope > tbody > tr:has(td), :scope > tbody > tr:has(th), :scope > thead > tr:has(td), "
    ":scope > thead > tr:has(th), :scope > tfoot > tr:has(td), :scope > tfoot > tr:has(th), "
    ":scope > tr:has(td), :scope > tr:has(th)"
)
PAGE_QUERIES = ["head > meta", "title::text", "body", "table", "a::attr(href)", "p", "li", "div > *", "td::text", "*::text"]
MAX_WALK = 400  # nodes compared one by one per page (markup of every node costs size times depth)


def _diff(ours, theirs):
    assert ours == theirs


def _compare_node(o, t):
    _diff(o.get(), t.get())
    _diff(o.xpath("name()").get(), t.xpath("name()").get())
    try:
        theirs = t.attrib
    except AttributeError:
        with pytest.raises(AttributeError):
            o.attrib
    else:
        _diff(o.attrib, theirs)


def _compare_table(o, t):
    o_rows, t_rows = o.css(ROW_QUERY), t.css(ROW_QUERY)
    _diff(o_rows.getall(), t_rows.getall())
    for orow, trow in zip(o_rows, t_rows):
        _diff(orow.xpath("..").get(), trow.xpath("..").get())
        _diff(orow.xpath(".//td | .//th").getall(), trow.xpath(".//td | .//th").getall())
        o_cells, t_cells = orow.css(":scope > :is(td, th)"), trow.css(":scope > :is(td, th)")
        _diff(o_cells.getall(), t_cells.getall())
        for ocell, tcell in zip(o_cells, t_cells):
            _diff(ocell.attrib, tcell.attrib)
            o_pieces, t_pieces = ocell.css(":scope > *, :scope::text"), tcell.css(":scope > *, :scope::text")
            _diff(o_pieces.getall(), t_pieces.getall())
            for op, tp in zip(o_pieces, t_pieces):
                _diff(op.xpath("name()").get(), tp.xpath("name()").get())


def _compare_page(text, url="http://example.org/"):
    ours = HtmlResponse(url, body=text, encoding="utf-8")
    theirs = parsel.Selector(text=text, base_url=url)
    for q in PAGE_QUERIES:
        _diff(ours.css(q).getall(), theirs.css(q).getall())
    _diff(ours.xpath("count(descendant-or-self::*)").get(), theirs.xpath("count(descendant-or-self::*)").get())
    for om, tm in zip(ours.css("head > meta"), theirs.css("head > meta")):
        _diff(om.attrib, tm.attrib)
    for ot, tt in zip(ours.css("table"), theirs.css("table")):
        _compare_table(ot, tt)
    # the nested loader's walk: text nodes and child elements, depth first
    stack = [(ours.css("body"), theirs.css("body"))]
    seen = 0
    while stack and seen < MAX_WALK:
        o, t = stack.pop()
        o_kids, t_kids = o.css(":scope::text, :scope > *"), t.css(":scope::text, :scope > *")
        _diff(o_kids.getall(), t_kids.getall())
        for ok, tk in zip(o_kids, t_kids):
            seen += 1
            _compare_node(ok, tk)
            _diff(ok.css(":scope > *").getall(), tk.css(":scope > *").getall())
            stack.append((ok, tk))
    return seen


@pytest.mark.parametrize("seed", range(200))
def test_generated_pages(seed):
    assert _compare_page(page(seed)) > 0


def test_table_heavy_page():
    assert _compare_page(table_page(7, tables=5, rows=20)) > 0


def test_the_pinned_corpus_is_there():
    # Written by tests/fixtures/generate; without it the comparison below would cover only a few pages.
    assert len(pinned()) >= 40


@pytest.mark.parametrize("name, text", corpus(), ids=[name for name, _ in corpus()])
def test_pinned_pages(name, text):
    assert _compare_page(text, f"http://example.org/{name}.html") > 0


# The page is read as the UTF-8 it is given in: a charset the page declares, a byte-order mark or
# an XML declaration does not make the parser read the rest in another encoding.
ENCODING_PAGES = [
    ("meta_charset", '<html><head><meta charset="iso-8859-1"></head><body><p>é ü 漢</p></body></html>'),
    ("http_equiv", '<head><meta http-equiv="Content-Type" content="text/html; charset=windows-1252"></head>'
                   "<p>é “q”</p>"),
    ("meta_utf16", '<meta charset="utf-16"><p>é</p>'),
    ("xml_declaration", '<?xml version="1.0" encoding="ISO-8859-1"?><html><body><p>é</p></body></html>'),
    ("byte_order_mark", "\ufeff<html><body><p>a é</p></body></html>"),
    ("two_byte_order_marks", "\ufeff\ufeff<p>x é</p>"),
    ("byte_order_mark_alone", "\ufeff"),
]


@pytest.mark.parametrize("name, text", ENCODING_PAGES, ids=[name for name, _ in ENCODING_PAGES])
def test_declared_encodings_do_not_change_how_the_text_is_read(name, text):
    assert _compare_page(text) > 0
