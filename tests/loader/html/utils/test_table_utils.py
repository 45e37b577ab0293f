"""TableUtils: table records of table elements and their pipe text."""

import time
import tracemalloc

import pytest

from orvant.loader.html.utils.table_utils import TableUtils
from orvant.platform.html import HtmlResponse


def table(markup):
    return HtmlResponse("u", body=f"<html><body>{markup}</body></html>").css("table")[0]


def record(markup):
    return TableUtils(table(markup)).get_table()


@pytest.mark.parametrize(
    "markup, grid, types",
    [
        ("<table></table>", [], []),
        ("<table><tr></tr><tr><td></td></tr></table>", [[""]], ["body"]),
        ("<table><tr><td rowspan=2>A<td>B<tr><td>C</table>", [["A", "B"], ["A", "C"]], ["body", "body"]),
        (
            "<table><tr><td rowspan=0>A<td>B<tr><td>C<tr><td>D</table>",
            [["A", "B"], ["A", "C"], ["A", "D"]],
            ["body"] * 3,
        ),
        # one column: no other cell begins in the two X spans over
        ("<table><tr><td colspan=3>X</table>", [["X"]], ["body"]),
        ("<table><tr><td colspan=2>X<tr><td>P<td>Q</table>", [["X", "X"], ["P", "Q"]], ["body", "body"]),
        # colspan 0 counts 1 (browsers' bound), so Y keeps its place
        ("<table><tr><td colspan=0>X<td>Y<tr><td>P<td>Q<td>R</table>", [["X", "Y", ""], ["P", "Q", "R"]], ["body"] * 2),
        # the grid is wide enough for D; no cell begins in A's second column
        (
            "<table><tr><td rowspan=2 colspan=2>A<td>B<tr><td>C<td>D</table>",
            [["A", "B", ""], ["A", "C", "D"]],
            ["body"] * 2,
        ),
        ("<table><tr><td rowspan=5>A<td>B<tr><td>C</table>", [["A", "B"], ["A", "C"]], ["body"] * 2),
        ("<table><tr><td>A<td>B<td>C<tr><td>D</table>", [["A", "B", "C"], ["D", "", ""]], ["body"] * 2),
        (
            "<table><thead><tr><td>h</thead><tfoot><tr><td>f</tfoot><tbody><tr><td>b</tbody></table>",
            [["h"], ["f"], ["b"]],
            ["header", "footer", "body"],
        ),
        (
            "<table><tbody><tr><th>a<th>b</tbody><tr><th>c</tr><tfoot><tr><th>d</tfoot></table>",
            [["a", "b"], ["c", ""], ["d", ""]],
            ["header", "header", "footer"],
        ),
        (
            "<table><tbody><tr><th><table><tr><td>n</table></th></tbody></table>",
            [["<table><tr><td>n</td></tr></table>"]],
            ["body"],
        ),
        ("<table><tr><td rowspan=-3 colspan=-2>A<td>B<tr><td>C</table>", [["A", "B"], ["C", ""]], ["body"] * 2),
        ("<table><tr><td rowspan=' +2 '>A<tr><td>B</table>", [["A", ""], ["A", "B"]], ["body"] * 2),
        # cells that a form (or any element) wraps in the row are the row's, in document order
        ("<table><tr><th>Name<th>Act<tr><form><td>Alice</td><td>Go</td></form></tr></table>",
         [["Name", "Act"], ["Alice", "Go"]], ["header", "body"]),
        ("<table><tr><td>a</td><form><td>b</td></form><td>c</td></tr></table>", [["a", "b", "c"]], ["body"]),
        ("<table><tr><td>a</td><form><div><td rowspan=2>deep</td></div></form><tr><td>b</table>",
         [["a", "deep"], ["b", "deep"]], ["body"] * 2),
        ("<table><tr><form><th>H</th></form></tr><tr><td>x</td></tr></table>", [["H"], ["x"]], ["header", "body"]),
    ],
)
def test_grids_and_row_types(markup, grid, types):
    rec = record(markup)
    assert rec["table_content"] == grid
    assert rec["table_meta"]["table_row_type"] == types
    widths = [max((len(row[i]) for row in grid), default=0) for i in range(len(grid[0]) if grid else 0)]
    assert rec["table_meta"]["max_char_count_per_column"] == widths
    assert list(rec) == ["table_meta", "table_content"]
    assert list(rec["table_meta"]) == ["table_row_type", "max_char_count_per_column"]


def test_rows_of_nested_tables_stay_out():
    rec = record("<table><tr><td><div><table><tr><td>in<td>ner</table></div><td>b</table>")
    assert rec["table_content"] == [["in ner", "b"]]


@pytest.mark.parametrize(
    "cell, text",
    [
        ("Hello <b>World</b>!", "Hello World!"),
        ("a<br>b", "a b"),
        ("<b>AT&amp;T</b>", "AT&T"),
        ("  \n\t ", ""),
        ("<p>one</p><p>two</p>", "one two"),
        ("x<!-- hidden -->y", "xy"),
        ("caf\u00e9\u00a0 au lait", "caf\u00e9 au lait"),
        ("a<table><tr><td> b  c </td></tr></table>d", "a<table><tr><td> b c </td></tr></table>d"),
    ],
)
def test_cell_text(cell, text):
    assert record(f"<table><tr><td>{cell}</td></tr></table>")["table_content"] == [[text]]


FAILED = {"table_meta": {}, "table_content": []}


@pytest.mark.parametrize(
    "markup, expected, line",
    [
        ("<table><tr><td rowspan=x>A<td>B</table>", FAILED, "Error in get_table: invalid literal for int() with base 10: 'x'"),
        (
            "<table><tr><td colspan=1.5>A<td>B</table>",
            FAILED,
            "Error in get_table: invalid literal for int() with base 10: '1.5'",
        ),
        (
            "<table><tr><td>A<td colspan=x>B<tr><td>C</table>",
            {
                "table_meta": {"table_row_type": ["body", "body"], "max_char_count_per_column": [1, 0]},
                "table_content": [["A", ""], ["", ""]],
            },
            "Error in _extract_content: invalid literal for int() with base 10: 'x'",
        ),
        ("<table><tr><td colspan=''>A</table>", {
            "table_meta": {"table_row_type": ["body"], "max_char_count_per_column": [0]},
            "table_content": [[""]],
        }, "Error in _extract_content: invalid literal for int() with base 10: ''"),
    ],
)
def test_failures_print_one_line_in_order(capsys, markup, expected, line):
    print("before")
    assert record(markup) == expected
    print("after")
    assert capsys.readouterr().out == f"before\n{line}\nafter\n"


@pytest.mark.parametrize(
    "attrs, shape",
    [
        ('rowspan="1000000000"', (3, 2)),
        ('colspan="2147483647"', (3, 2)),
        ('rowspan="99999999999999999999999" colspan="-99999999999999999999"', (3, 2)),
    ],
)
def test_hostile_spans_finish_at_once_in_bounded_memory(attrs, shape):
    markup = f"<table><tr><td {attrs}>A<td>B<tr><td>C<tr><td>D</table>"
    tracemalloc.start()
    start = time.process_time()
    rec = record(markup)
    elapsed = time.process_time() - start
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    grid = rec["table_content"]
    assert (len(grid), len(grid[0])) == shape
    assert elapsed < 1.0
    assert peak < 10_000_000


@pytest.mark.parametrize(
    "markup, refusal",
    [
        # a first row of 5,000 cells, then 1,000 rows of one cell spanning a thousand of its columns:
        # 5 million slots for 6,000 cells
        ("<tr>" + "<td>c" * 5000 + '<tr><td colspan="1000">x' * 1000,
         "its spans would make 1001 rows by 5000 columns out of 6000 cells"),
        # few slots, but one long text repeated into each of them (a thousand columns that the first
        # row's cells begin in)
        ("<tr>" + "<td>" * 1000 + '<tr><td rowspan="0" colspan="1000">' + "t" * 10_000 + "<td>b" + "<tr><td>c" * 9,
         "its spans would make 11 rows by 1001 columns out of 1011 cells, repeating 99990000 bytes of cell text"),
    ],
)
def test_spans_that_would_blow_a_table_up_are_refused_with_a_warning(capsys, caplog, markup, refusal):
    page = f'<html><body><table></table><table id="t&quot;2">{markup}</table></body></html>'
    selector = HtmlResponse("u", body=page).css("table")[1]
    assert TableUtils(selector).get_table() == FAILED
    assert capsys.readouterr().out == ""
    assert [(r.name, r.levelname, r.getMessage()) for r in caplog.records] == [
        ("TableUtils", "WARNING", f"Kept the cell text of table 2 (id 't\"2') as text: {refusal}")]
    # the grid alone passes the refusal on
    with pytest.raises(ValueError, match=f"^{refusal}$"):
        TableUtils(selector).extract_table()


def test_spans_within_a_few_slots_per_cell_are_built():
    # 2,000 rows of three cells, a header cell spanning all three columns of every row: the grid
    # holds a third more slots than cells written
    rows = '<tr><td colspan="3">h' + "<tr><td>a<td>b<td>c" * 2000
    rec = record(f"<table>{rows}</table>")
    assert len(rec["table_content"]) == 2001 and rec["table_content"][0] == ["h", "h", "h"]


def test_repeated_calls_give_equal_records_and_state():
    t = TableUtils(table("<table><tr><td rowspan=3>A<td>B<tr><td>C</table>"))
    first = t.get_table()
    assert t.get_table() == first
    assert (t.colcount, t.rowspans) == (2, {0: 1})
    assert t.extract_table_row_type() == ["body", "body"]
    assert t.extract_max_char_count([["ab", "c"], ["d"]]) == [2, 1]


def test_a_selection_that_is_not_an_element(capsys):
    text = HtmlResponse("u", body="<p>x</p>").css("p::text")[0]
    assert TableUtils(text).get_table() == FAILED
    assert capsys.readouterr().out.startswith("Error in get_table: ")
    with pytest.raises(ValueError, match="not an element"):
        TableUtils(text).extract_table()


# ---------------------------------------------------------------- pipe text


def rec_of(grid, types, widths):
    return {"table_meta": {"table_row_type": types, "max_char_count_per_column": widths}, "table_content": grid}


@pytest.mark.parametrize(
    "grid, types, widths, blocks",
    [
        (
            [["Name", "Qty"], ["apple", "3"], ["Total", "3"]],
            ["header", "body", "footer"],
            [5, 3],
            ["| Name  | Qty |\n|-------|-----|\n| apple | 3   |\n| Total | 3   |\n"],
        ),
        (
            [["a", "bb"], ["c", "d"]],
            ["body", "body"],
            [1, 2],
            ["| Data 1 | Data 2 |\n|--------|--------|\n| a      | bb     |\n| c      | d      |\n"],
        ),
        ([], [], [], [""]),
        ([["A"], ["a"], ["1"]], ["header", "header", "body"], [1], ["| A |\n| a |\n|---|\n| 1 |\n"]),
        ([["A"], ["f"]], ["header", "footer"], [1], ["| A |\n|---|\n| f |\n"]),
        (
            [["H"], ["b"], ["f"], ["I"], ["c"], ["g"]],
            ["header", "body", "footer", "header", "body", "footer"],
            [1],
            ["| H |\n|---|\n| b |\n| f |\n", "| I |\n|---|\n| c |\n| g |\n"],
        ),
        ([["H"], ["f"], ["I"]], ["header", "footer", "header"], [1], ["| H |\n|---|\n| f |\n", "| I |\n"]),
        ([["A"], ["B"]], ["header", "header"], [1], ["| A |\n| B |\n"]),
        (
            [["f"], ["b"]],
            ["footer", "body"],
            [1],
            ["| Data 1 |\n|--------|\n| b      |\n| f      |\n"],
        ),
        ([["b"], ["H"], ["c"]], ["body", "header", "body"], [1], ["| Data 1 |\n|--------|\n| b      |\n", "| H      |\n|--------|\n| c      |\n"]),
        ([["x"]], ["other"], [1], ["| Data 1 |\n|--------|\n| x      |\n"]),
        ([["a|b", "c\nd"]], ["header"], [3, 3], ["| a\\|b | c<br>d |\n"]),
    ],
)
def test_convert_to_texts(grid, types, widths, blocks):
    assert TableUtils.convert_to_texts(rec_of(grid, types, widths)) == blocks


def _bars(line):
    """Positions of the column bars of a pipe line (an escaped bar is cell text)."""
    return [i for i, ch in enumerate(line) if ch == "|" and (i == 0 or line[i - 1] != "\\")]


@pytest.mark.parametrize(
    "grid, types",
    [
        ([["Key", "Note"], ["a|b", "x"], ["abc", "y"]], ["header", "body", "body"]),
        ([["Key", "Note"], ["abc", "y"], ["|||", "x|"]], ["header", "body", "footer"]),
        ([["k", "v"], ["one\ntwo", "z"], ["a\r\nb", "|"]], ["body", "body", "body"]),
        ([["p|q", "r"], ["s", "t"]], ["header", "body"]),
    ],
)
def test_escaped_cells_keep_their_columns_in_line(grid, types):
    widths = [max(len(row[i]) for row in grid) for i in range(len(grid[0]))]
    (block,) = TableUtils.convert_to_texts(rec_of(grid, types, list(widths)))
    lines = block.splitlines()
    assert len(lines) == len(grid) + 2 - (types[0] == "header")
    assert len({tuple(_bars(line)) for line in lines}) == 1, block
    cells = [c.strip() for line in lines for c in line.split(" | ")]
    assert any("\\|" in c or "<br>" in c for c in cells)


def test_synthetic_header_widens_the_callers_widths_once():
    widths = [1] * 10
    rec = rec_of([list("abcdefghij")], ["body"], widths)
    first = TableUtils.convert_to_texts(rec)
    assert widths == [6] * 9 + [7]
    assert rec["table_meta"]["max_char_count_per_column"] is widths
    assert TableUtils.convert_to_texts(rec) == first


@pytest.mark.parametrize(
    "rec, error",
    [
        (FAILED, KeyError),
        ({"table_meta": {"table_row_type": []}, "table_content": []}, KeyError),
        (rec_of([["a", 1]], ["body"], [1, 1]), TypeError),
        (rec_of([], ["body"], []), IndexError),
    ],
)
def test_convert_to_texts_failures_reach_the_caller(rec, error):
    with pytest.raises(error):
        TableUtils.convert_to_texts(rec)


def test_records_from_pages_round_trip():
    rec = record("<table><thead><tr><th>K<th>Value</thead><tr><td>a<td>long text<tfoot><tr><td>t<td>1</table>")
    assert TableUtils.convert_to_texts(rec) == [
        "| K | Value     |\n|---|-----------|\n| a | long text |\n| t | 1         |\n"
    ]


@pytest.mark.parametrize(
    "row, widths, line",
    [
        (["a", "bb"], None, "| a | bb |\n"),
        (["a", "bb", "c"], [3], "| a   | bb | c |\n"),
        (["toolong"], [2], "| toolong |\n"),
        ([], None, "||\n"),
        (["\u00e9"], [3], "| \u00e9   |\n"),
    ],
)
def test_print_row(row, widths, line):
    assert TableUtils.print_row(row, widths) == line


@pytest.mark.parametrize("widths, line", [([], "||\n"), ([0], "|--|\n"), ([1, 3], "|---|-----|\n"), ([-1, -5], "|-||\n")])
def test_print_table_separator(widths, line):
    assert TableUtils.print_table_separator(widths) == line


def cells_of(markup):
    """The cell selector list of each row of the table, as the width pass queries them."""
    return [row.css(":scope > :is(td, th)") for row in table(markup).css("tr")]


@pytest.mark.parametrize("markup, pending, widths", [
    # a row's width: its cells' column spans plus one column per pending span from above
    ("<table><tr><td>A<td>B<td>C</table>", [[]], [3]),
    ("<table><tr><td colspan=2>X<td>Y</table>", [[]], [3]),
    ("<table><tr><td>P<td>Q</table>", [[2, 3]], [4]),
    ("<table><tr><td colspan=0>X</table>", [[]], [1]),
    ("<table><tr><td>A<td>B<td>C<tr><td>D</table>", [[], []], [3, 3]),
    ("<table><tr><td>D<tr><td>A<td>B</table>", [[], [5]], [1, 3]),
])
def test_update_col_count_raises_colcount_to_the_widest_row(markup, pending, widths):
    t = TableUtils(table(markup))
    assert t.colcount == 0
    for row_cells, prev, width in zip(cells_of(markup), pending, widths):
        t.update_col_count(row_cells, prev)
        assert t.colcount == width
    t.update_col_count(cells_of(markup)[0][:0], [])  # an empty row narrows nothing
    assert t.colcount == widths[-1]


def test_update_col_count_refuses_a_column_span_that_is_not_a_number():
    with pytest.raises(ValueError):
        TableUtils(table("<table><tr><td colspan=x>A<td>B</table>")).update_col_count(
            cells_of("<table><tr><td colspan=x>A<td>B</table>")[0], [])


def test_a_selector_list_answers_for_its_tables_in_order():
    page = HtmlResponse("u", body="<html><body><table><tr><th>H<tr><td>a</table>"
                                  "<table><tr><td>b<td rowspan=2>c<tr><td>d</table></body></html>")
    both = page.css("table")
    first = TableUtils(both[:1]).get_table()
    assert first == TableUtils(both[0]).get_table()
    assert first["table_content"] == [["H"], ["a"]]
    # the rows of both tables, in order, as one grid (a span does not cross from one to the next)
    assert TableUtils(both).get_table() == {
        "table_meta": {"table_row_type": ["header", "body", "body", "body"], "max_char_count_per_column": [1, 1]},
        "table_content": [["H", ""], ["a", ""], ["b", "c"], ["d", "c"]]}
    # an empty list selects no row: an empty record, not the failure record
    assert TableUtils(page.css("div")).get_table() == {
        "table_meta": {"table_row_type": [], "max_char_count_per_column": []}, "table_content": []}
