import datetime
import logging
import re

import pytest
from tabulate import tabulate

from orvant.loader.html import HTMLFlatLoader
from orvant.loader.html.exception import HtmlLoadException
from html_filters import FailsFrom
from orvant.loader.html.utils.removed_components import RemovedComponents


def page(body, head=""):
    return f"<html><head>{head}</head><body>{body}</body></html>"


def load(body, head="", **kwargs):
    return HTMLFlatLoader().load(page(body, head), **kwargs)


def texts_and_paths(records):
    return [(r["text"], r["metadata"].get("html_tags")) for r in records]


def test_worked_example():
    before = datetime.datetime.now().replace(microsecond=0)
    records = load("<div><h1>Offers</h1><p>New <b>today</b></p>Free text</div>", "<title>Shop</title>")
    after = datetime.datetime.now()
    assert [(r["text"], r["structure"], r["metadata"]["html_tags"]) for r in records] == [
        ("Shop", "title", ["title"]),
        ("Offers", "uncategorized", ["body", "div", "h1"]),
        ("New today", "uncategorized", ["body", "div", "p"]),
        ("Free text", "uncategorized", ["body", "div"]),
    ]
    for r in records:
        md = r["metadata"]
        assert list(md)[:4] == ["source", "source_type", "loaded_datetime", "title"]
        assert (md["source"], md["source_type"], md["title"]) == ("result", "html", "Shop")
        assert before <= datetime.datetime.strptime(md["loaded_datetime"], "%Y-%m-%d %H:%M:%S") <= after
        assert list(md)[-1] == "html_tags"


@pytest.mark.parametrize(
    "body, want",
    [
        # leaves
        ("<div>Hello\n\t world</div>", [("Hello world", ["body", "div"])]),
        ("<div>  \n </div><!-- note -->", []),
        ("<div>a<br>b</div>", [("a", ["body", "div"]), ("\n", ["body", "div"]), ("b", ["body", "div"])]),
        ('<img alt="Logo" src="/logo.png">', [("[Logo](/logo.png)", ["body", "img"])]),
        ('<img src="/logo.png"><img alt="x"><img src="">', [("[](/logo.png)", ["body", "img"])]),
        ('<iframe src="/player"></iframe><iframe></iframe><embed src="e.swf">',
         [("(/player)", ["body", "iframe"]), ("(e.swf)", ["body", "embed"])]),
        ('<input placeholder="Search" value="abc"><input placeholder="" value="abc"><input type="checkbox">'
         '<input value="  ">',
         [("Search", ["body", "input"]), ("abc", ["body", "input"]), ("  ", ["body", "input"])]),
        ('<input type="hidden" value="csrf-token"><input type="PASSWORD" value="hunter2">'
         '<input type="text" value="shown">', [("shown", ["body", "input"])]),
        ('<video src="clip.mp4"><source src="a.mp4" type="video/mp4"></video>', [("clip.mp4", ["body", "video"])]),
        ('<video><source src="a.mp4" type="video/mp4"></video>', [("a.mp4", ["body", "video"])]),
        ('<video><source src="a.mp4"></video>', []),
        ('<video><track src="t.vtt"><source src="a.mp4" type="video/mp4"></video>', []),
        ('<audio src=""><source src="a.ogg" type="audio/ogg">fallback</audio>', [("a.ogg", ["body", "audio"])]),
        ('<svg width="10">\n  <circle r="4"/>\n</svg>',
         [('<svg width="10"> <circle r="4"></circle> </svg>', ["body", "svg"])]),
        ("<script>var x = 1;</script><style>p {}</style><p>kept</p>", [("kept", ["body", "p"])]),
        # merges
        ("<p>a<br>b</p>", [("a\nb", ["body", "p"])]),
        ("<p><br></p><p></p><a href='/x'> </a><h2><script>x</script></h2><li></li>", [("", ["body", "p"])]),
        ("<p>New <b>today</b></p>", [("New today", ["body", "p"])]),
        ("<a>plain</a><a href=''>empty</a><a href='/x'>go <i>on</i></a>",
         [("plain", ["body", "a"]), ("[empty]()", ["body", "a"]), ("[go on](/x)", ["body", "a"])]),
        ("<h3>Title <span>part</span></h3>", [("Title part", ["body", "h3"])]),
        ("<ul><li>a</li><li>b<br>c</li></ul>", [("- a\n- b\n  c\n", ["body", "ul"])]),
        ("<ol><li>a</li><li>b<br>c</li></ol>", [("1. a\n2. b\n   c\n", ["body", "ol"])]),
        ("<ol>" + "<li>i</li>" * 9 + "<li>x<br>y</li></ol>",
         [("".join(f"{n}. i\n" for n in range(1, 10)) + "10. x\n    y\n", ["body", "ol"])]),
        ("<ul><li>Item<ul><li>a</li><li>b</li></ul></li></ul>", [("- Item \n  - a\n  - b\n", ["body", "ul"])]),
        ("<ul></ul><ol></ol>", [("", ["body", "ul"]), ("", ["body", "ol"])]),
        ("<ul>loose<div>x</div><li>y</li></ul>", [("- loose\n- x\n- y\n", ["body", "ul"])]),
        ("<div><span>s</span><b>b</b></div>", [("s", ["body", "div", "span"]), ("b", ["body", "div", "b"])]),
        ("<div><span></span></div>", []),
    ],
)
def test_leaves_and_merges(body, want):
    assert texts_and_paths(load(body)) == want


def test_a_list_directly_in_a_list_is_one_item():
    assert texts_and_paths(load("<ul><ul><li>a</li><li>b</li></ul></ul>")) == [
        ("- - a\n  - b\n  \n", ["body", "ul"])]


def grid_text(grid):
    # tabulate's pipe format, with the one difference the table renderer keeps on purpose: a line
    # break inside a cell is written "<br>", so every row stays one line
    grid = [[cell.replace("\n", "<br>") for cell in row] for row in grid]
    return tabulate(grid[1:], headers=grid[0], tablefmt="pipe")


@pytest.mark.parametrize(
    "table, grids, others",
    [
        ("<tr><th>A</th><th>B</th></tr><tr><td>1</td><td>2</td></tr>", [[["A", "B"], ["1", "2"]]], []),
        ("<tr><td>1</td><td>2</td></tr><tr><td>3</td><td></td></tr>",
         [[["Data 1", "Data 2"], ["1", "2"], ["3", ""]]], []),
        ("<caption>Prices</caption><tr><th>A</th></tr><tr><td>x</td></tr>", [[["A"], ["x"]]],
         [("Prices", ["body", "div", "caption"])]),
        ("<tr><td>b1</td></tr><tr><th>H</th></tr><tr><td>b2</td></tr>",
         [[["Data 1"], ["b1"]], [["H"], ["b2"]]], []),
        ("<tr><th>only</th></tr>", [[["only"]]], []),
        ("<tr><td colspan='2'>wide</td><td>c</td></tr><tr><td>1</td><td>2</td><td>3</td></tr>",
         [[["Data 1", "Data 2", "Data 3"], ["wide", "wide", "c"], ["1", "2", "3"]]], []),
        ("<tr><td><p>one</p><p>two</p></td><td>a<br>b</td><td>x <b>y</b></td></tr>",
         [[["Data 1", "Data 2", "Data 3"], ["one\ntwo", "a\nb", "x\ny"]]], []),
    ],
)
def test_tables(table, grids, others):
    records = load(f"<div><table>{table}</table></div>")
    tables = [r for r in records if r["structure"] == "table"]
    assert [r["metadata"]["raw_table"] for r in tables] == grids
    assert [r["text"] for r in tables] == [grid_text(g) for g in grids]
    for r in tables:
        assert r["metadata"]["html_tags"] == ["body", "div", "table"]
        assert not {"row_item", "rowspan", "colspan"} & set(r["metadata"])
    assert texts_and_paths([r for r in records if r["structure"] != "table"]) == others


# The host's copy of a table shares the cell texts that repeat (those met first, when a table holds a
# great many different ones), and every cell reads as written.
def test_a_large_table_reads_back_whole_with_its_repeated_texts_shared():
    repeated = ["again", "é again"] * 4
    cells = repeated + [f"c{i}" if i % 2 else f"é{i}" for i in range(160_000)] + repeated
    rows = [cells[i:i + 8] for i in range(0, len(cells), 8)]
    body = "".join("<tr>" + "".join(f"<td>{c}</td>" for c in row) + "</tr>" for row in rows)
    [record] = load(f"<table>{body}</table>")
    raw = record["metadata"]["raw_table"]
    assert raw[1:] == rows
    assert all(a is b for a, b in zip(raw[1], raw[-1]))


# A row wider than the texts a table keeps: its made-up header cells, each met once, do not keep
# the cells that follow from being shared.
def test_cells_after_a_made_up_header_of_many_columns_are_shared():
    cells = [f"x{i % 10}" if i % 2 else f"é{i % 10}" for i in range(70_000)]
    [record] = load("<table><tr>" + "".join(f"<td>{c}</td>" for c in cells) + "</tr></table>")
    header, row = record["metadata"]["raw_table"]
    assert header[-1] == "Data 70000"
    assert row == cells
    assert len({id(c) for c in row}) == 10


def test_table_without_rows_gives_only_its_other_records(capsys):
    assert texts_and_paths(load("<table><caption>c</caption></table>")) == [("c", ["body", "caption"])]
    assert "Error in generate_elements: " in capsys.readouterr().out


def test_nested_table_is_part_of_the_cell_text():
    records = load("<table><tr><td>out<table><tr><td>in</td></tr></table></td></tr></table>")
    assert len(records) == 1
    inner = grid_text([["Data 1"], ["in"]])
    assert records[0]["metadata"]["raw_table"] == [["Data 1"], ["out\n" + inner]]


@pytest.mark.parametrize(
    "source, want",
    [
        (page("", "<title>T</title>"), [("T", ["title"])]),
        (page(""), []),
        ("<html><head><title>T</title></head></html>", [("T", ["title"])]),
    ],
)
def test_empty_pages(source, want):
    assert texts_and_paths(HTMLFlatLoader().load(source)) == want


class ByClass(RemovedComponents):
    def get_partial_class(self):
        return ["ad"]

    def get_full_class(self):
        return ["nav bar"]

    def get_html_tags(self):
        return ["aside"]


@pytest.mark.parametrize(
    "body, want",
    [
        ('<div class="x ad">gone</div><aside>gone</aside><div class="nav bar">gone</div><p>kept</p>', ["kept"]),
        ('<div class="nav">kept</div><script>shown</script>', ["kept", "shown"]),
    ],
)
def test_callers_removed_components(body, want):
    assert [r["text"] for r in load(body, removed_components=ByClass())] == want


def test_removed_body_gives_no_walk_records():
    source = '<html><head><title>T</title></head><body class="nav bar"><p>x</p></body></html>'
    assert texts_and_paths(HTMLFlatLoader().load(source, removed_components=ByClass())) == [("T", ["title"])]


def test_records_share_no_metadata_with_each_other_or_the_caller():
    caller = {"source": "s", "source_type": "html", "loaded_datetime": "d", "tags": ["x"]}
    records = load("<p>a</p><p>b</p>", element_metadata=caller)
    records[0]["metadata"]["tags"].append("changed")
    records[0]["metadata"]["html_tags"].append("changed")
    assert records[1]["metadata"]["tags"] == ["x"] and caller["tags"] == ["x"]
    assert records[1]["metadata"]["html_tags"] == ["body", "p"]
    assert all(r["metadata"]["source"] == "s" for r in records)


def test_a_pages_metadata_values_are_one_host_object_in_every_record():
    long = "m" * 100_000
    records = load("<p>a</p><div><p>b</p><table><tr><td>c</td></tr></table></div>x",
                   f'<meta name="description" content="{long}"><title>T</title>')
    assert [r["text"] for r in records][:3] == ["T", "a", "b"] and len(records) == 5
    assert all(r["metadata"]["description"] is records[1]["metadata"]["description"] for r in records[2:])
    assert records[1]["metadata"]["description"] == long
    # ...while every record has a dict and a tag path of its own
    assert len({id(r["metadata"]) for r in records}) == len({id(r["metadata"]["html_tags"]) for r in records}) == 5
    records[1]["metadata"]["description"] = "changed"
    assert records[2]["metadata"]["description"] == long


def test_missing_metadata_key_passes_the_head_error():
    with pytest.raises(HtmlLoadException) as info:
        load("<p>x</p>", element_metadata={"source": "s", "source_type": "html"})
    assert info.value.message == (
        "Failed to get metadata from response: element_metadata should contain source_type, source, and loaded_datetime")


@pytest.mark.parametrize("n, level", [(1, 1), (2, 2), (3, 3)])
def test_an_error_says_once_what_failed_and_where(n, level):
    # body (level 1), div (level 2), table (level 3)
    with pytest.raises(HtmlLoadException) as info:
        load("<div><table><tr><td>x</td></tr></table></div>", removed_components=FailsFrom(n, KeyError("boom")),
             element_metadata={"source": "https://example.test/p", "source_type": "html", "loaded_datetime": "t"})
    assert info.value.message == ("Failed to get element content: 'boom' "
                                  f"(at nesting level {level} of page https://example.test/p)")
    assert isinstance(info.value.__cause__, KeyError) and info.value.__cause__.args == ("boom",)


@pytest.mark.parametrize("error, text", [(MemoryError(), "MemoryError"), (RuntimeError("no"), "no")])
def test_an_error_without_text_is_named_by_its_type(error, text):
    with pytest.raises(HtmlLoadException) as info:
        load("<p>x</p>", removed_components=FailsFrom(1, error))
    assert info.value.message == f"Failed to get element content: {text} (at nesting level 1 of page result)"
    assert info.value.__cause__ is error and info.value.__cause__.__cause__ is None


def test_a_page_too_deep_fails_cleanly():
    depth = 100_000
    source = page("<div>" * depth + "x" + "</div>" * depth)
    with pytest.raises(HtmlLoadException) as info:
        HTMLFlatLoader().load(source)
    message = info.value.message
    assert message == ("Failed to get element content: the page nests elements more than 512 levels deep "
                       "(at nesting level 513 of page result)")
    assert isinstance(info.value.__cause__, RecursionError) and str(info.value.__cause__) in message


@pytest.mark.parametrize("kind", [bytes, bytearray])
def test_a_page_given_as_bytes_is_named_by_its_type_only(kind):
    source = kind(page("<p>" + "secret " * 100_000 + "</p>").encode())
    with pytest.raises(TypeError) as info:
        HTMLFlatLoader().load(source)
    assert str(info.value) == f"the HTML source must be a str, not {kind.__name__}"


def test_pages_just_inside_the_depth_bound_load():
    depth = 400
    records = load("<div>" * depth + "x" + "</div>" * depth)
    assert records[0]["metadata"]["html_tags"] == ["body"] + ["div"] * depth


def test_deep_wide_page_stays_linear():
    # many records under a deep path: each path is built once, never shifted
    body = "<div>" * 300 + "<p>t</p>" * 3000 + "</div>" * 300
    records = load(body)
    assert len(records) == 3000 and len(records[-1]["metadata"]["html_tags"]) == 302


# A row of a thousand empty cells: a cell begins in each of a thousand columns.
EMPTY_ROW = "<tr>" + "<td></td>" * 1000 + "</tr>"


@pytest.mark.parametrize(
    "rows, first, others, refusal",
    [
        # a first row beginning a cell in each of a thousand columns, then a cell spanning them and
        # every row over 5,000 rows: 5 million slots
        (EMPTY_ROW + '<tr><td rowspan="0" colspan="1000">big</td></tr>' + "<tr><td>r</td><td></td></tr>" * 5000,
         "big", 5000, "its spans would make 5002 rows by 1002 columns out of 11001 cells"),
        # few slots, a long text repeated into each; a row without text gives no record
        (EMPTY_ROW + '<tr><td rowspan="0" colspan="1000">' + "t" * 10_000 + "</td><td>b</td></tr><tr><td></td></tr>"
         + "<tr><td>r</td></tr>" * 8, "t" * 10_000 + "\nb", 8,
         "its spans would make 11 rows by 1001 columns out of 1011 cells, repeating 99990000 bytes of cell text"),
    ],
    ids=["slots", "repeated text"],
)
def test_a_table_whose_spans_would_blow_it_up_keeps_its_text(caplog, capsys, rows, first, others, refusal):
    records = load(f'<p>before</p><table><tr><td>t</td></tr></table><div><table id="big"><caption>cap</caption>'
                   f'{rows}</table></div><p>after</p>')
    assert [r["text"] for r in records] == (["before", "| Data 1   |\n|:---------|\n| t        |", first]
                                            + ["r"] * others + ["cap", "after"])
    kept = records[2:-2]
    assert {tuple(r["metadata"]["html_tags"]) for r in kept} == {("body", "div", "tr")}
    assert all(r["structure"] == "uncategorized" and "raw_table" not in r["metadata"] for r in kept)
    assert [(r.name, r.levelname, r.getMessage()) for r in caplog.records] == [
        ("FlatTableUtils", "WARNING", f"Kept the cell text of table 2 (id 'big') of page result as text: {refusal}")]
    assert capsys.readouterr().out == ""


def test_a_refused_table_is_named_by_its_place_after_tables_inside_tables(caplog):
    # the tables before it, one inside the other, are already built when it is refused
    load('<table><tr><td><table><tr><td>in</td></tr></table></td></tr></table>'
         '<table id="big">' + EMPTY_ROW + '<tr><td rowspan="0" colspan="1000">big</td></tr>' + "<tr><td>r</td></tr>" * 5000
         + "</table>")
    assert [r.getMessage().split(" as text")[0] for r in caplog.records] == [
        "Kept the cell text of table 3 (id 'big') of page result"]


def unpadded_lines(column):
    """The body lines of a one-column pipe table written unpadded: each cell as it is."""
    return ["| " + cell.replace("|", "\\|").replace("\n", "<br>") + " |" for cell in column]


def test_tables_nested_in_cells_cannot_multiply_their_padding(caplog):
    # every level pads all of its rows to the widest cell, the table inside: padded, the outer table
    # of this 5 kB page would take about 200 million characters; it is written unpadded, the tables
    # inside it stay padded, and the page loads whole
    inner = "x"
    for _ in range(4):
        inner = f"<table><tr><td>{inner}</td></tr>" + "<tr><td>yy</td></tr>" * 60 + "</table>"
    with caplog.at_level(logging.WARNING, logger="HTMLFlatLoader"):
        (record,) = load(inner)
    raw = record["metadata"]["raw_table"]
    assert record["structure"] == "table" and len(raw) == 62
    assert record["text"].split("\n") == ["| Data 1 |", "|:--|"] + unpadded_lines([row[0] for row in raw[1:]])
    inside = raw[1][0].split("\n")
    assert len(inside) == 63 and len({len(line) for line in inside}) == 1
    assert [r.getMessage().split(":")[0] for r in caplog.records] == [
        "Wrote table 1 of page result without padding, and every table of the page after it"]


def test_a_table_too_large_padded_is_written_unpadded_and_the_page_kept(caplog):
    # one cell of 88,000 characters in 2,000 rows: a 158 kB page whose second table, padded, would
    # take 176 million characters; the page's paragraphs and its first table stay as they were
    rows = [["k", "v"], ["long", "x" * 88_000]] + [[f"r{i}", f"v{i}"] for i in range(1998)]
    large = "<table>" + "".join("<tr>" + "".join(f"<{tag}>{c}</{tag}>" for c in row) + "</tr>"
                                for tag, row in zip(["th"] + ["td"] * len(rows), rows)) + "</table>"
    body = ("<h1>Heading</h1><p>Before the tables.</p><table><tr><th>Name</th><th>Age</th></tr>"
            "<tr><td>Al</td><td>30</td></tr></table>" + large + "<p>After the tables.</p>")
    assert 155_000 < len(page(body)) < 160_000
    with caplog.at_level(logging.WARNING, logger="HTMLFlatLoader"):
        records = load(body)
    assert texts_and_paths([r for r in records if r["structure"] != "table"]) == [
        ("Heading", ["body", "h1"]), ("Before the tables.", ["body", "p"]), ("After the tables.", ["body", "p"])]
    small, table = [r for r in records if r["structure"] == "table"]
    assert small["text"] == grid_text([["Name", "Age"], ["Al", "30"]])
    assert table["metadata"]["raw_table"] == rows
    assert table["text"].split("\n") == ["| k | v |", "|:--|:--|"] + ["| " + " | ".join(row) + " |" for row in rows[1:]]
    assert [r.getMessage().split(":")[0] for r in caplog.records] == [
        "Wrote table 2 of page result without padding, and every table of the page after it"]