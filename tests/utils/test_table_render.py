"""The table renderer: pipe tables, CSV and HTML of rows of cell strings, checked against the
pandas/tabulate layout where the two agree, and for the rules where ours differs on purpose."""
import pytest

from orvant import _core

u = _core.utils

pd = pytest.importorskip("pandas")
tabulate = pytest.importorskip("tabulate")


@pytest.fixture(autouse=True)
def code_point_widths(monkeypatch):
    # With wcwidth installed the peer counts East Asian wide characters as two columns; the
    # renderer counts code points, which is the peer's layout without it.
    monkeypatch.setattr(tabulate, "WIDE_CHARS_MODE", False)

# Tables whose cells pandas/tabulate show unchanged (no number re-formatting, no ragged rows).
SAME_AS_PEER = [
    [["a", "bb", "x"], ["007x", "x y", "cd"], ["", "sp", "é中"]],
    [["h1", "h2"], ["1", "a"], ["10", "b"]],
    [["n", "t"], ["1.5", "a"], ["10", "b"], ["2.25", ""]],
    [["a"]],
    [["a", "b"], ["c", "d"], ["e", "f"]],
    [["Name", "Qty"], ["bolt", "12"], ["nut", "7"], ["washer", "120"]],
    [["x", "longer header"], ["<b>&", "True"], ["y", "False"]],
]


@pytest.mark.parametrize("rows", SAME_AS_PEER)
@pytest.mark.parametrize("index", [True, False])
def test_layout_matches_pandas(rows, index):
    assert u.render_markdown(rows, index=index) == pd.DataFrame(rows).to_markdown(index=index)
    framed = pd.DataFrame(rows[1:], columns=rows[0])
    assert u.render_markdown(rows, index=index, header=True) == framed.to_markdown(index=index)
    assert u.render_csv(rows, index=index) == pd.DataFrame(rows).to_csv(index=index)
    assert u.render_csv(rows, index=index, header=True) == framed.to_csv(index=index)
    assert u.render_html(rows, index=index) == pd.DataFrame(rows).to_html(index=index)
    assert u.render_html(rows, index=index, header=True) == framed.to_html(index=index)


@pytest.mark.parametrize("rows", SAME_AS_PEER)
def test_pipe_table_matches_tabulate(rows):
    assert u.render_pipe_table(rows[1:], rows[0]) == tabulate.tabulate(rows[1:], headers=rows[0], tablefmt="pipe")


def test_default_markdown_shape():
    assert u.render_markdown([["a", "b"], ["c", "d"]]) == (
        "|    | 0   | 1   |\n"
        "|---:|:----|:----|\n"
        "|  0 | a   | b   |\n"
        "|  1 | c   | d   |")


@pytest.mark.parametrize("cell, shown", [
    ("1.50", "1.50"), ("007", "007"), ("1e5", "1e5"), ("-0", "-0"), (" 12 ", " 12 "), ("nan", "nan")])
def test_cell_text_is_verbatim(cell, shown):
    text = u.render_markdown([["h"], [cell]], header=True, index=False)
    assert text.splitlines()[2] == "| " + shown.rjust(max(3, len(shown))) + " |"


@pytest.mark.parametrize("cell, shown", [
    ("two\nlines", "two<br>lines"), ("cr\r\nlf", "cr<br>lf"), ("old\rmac", "old<br>mac"),
    ("a|b", "a\\|b"), ("|", "\\|"), ("x\n|\n", "x<br>\\|<br>")])
def test_one_physical_line_per_row(cell, shown):
    for text in (u.render_markdown([[cell, "z"]]), u.render_pipe_table([[cell, "z"]], ["h", "k"])):
        lines = text.split("\n")
        assert len(lines) == 3
        assert shown in lines[2]
        assert lines[2].count("|") - lines[2].count("\\|") == lines[0].count("|")


def test_line_breaks_are_kept_in_csv_and_html():
    assert u.render_csv([["x\ny"]], index=False) == '0\n"x\ny"\n'
    assert "<td>x\ny</td>" in u.render_html([["x\ny"]])


@pytest.mark.parametrize("rows, expected", [
    ([["a", "b", "c"], ["d"]], "| 0   | 1   | 2   |\n|:----|:----|:----|\n| a   | b   | c   |\n| d   |     |     |"),
    ([["a"], ["b", "c"]], "| 0   | 1   |\n|:----|:----|\n| a   |     |\n| b   | c   |"),
    ([["a", None]], "| 0   | 1   |\n|:----|:----|\n| a   |     |"),
])
def test_ragged_rows_are_padded(rows, expected):
    assert u.render_markdown(rows, index=False) == expected


def test_header_row_shorter_than_body_keeps_every_cell():
    text = u.render_markdown([["h"], ["a", "b"]], header=True, index=False)
    assert text == "| h   |    |\n|:----|:---|\n| a   | b  |"
    assert u.render_pipe_table([["a", "b", "c"]], ["h"]) == "| h   |    |    |\n|:----|:---|:---|\n| a   | b  | c  |"


def test_numeric_columns_are_right_aligned_with_points_lined_up():
    text = u.render_pipe_table([["1.5"], ["10"], ["2.25"]], ["num"])
    assert text == "|   num |\n|------:|\n|  1.5  |\n| 10    |\n|  2.25 |"


def test_same_rows_give_same_text():
    rows = [["é", "1"], ["x|y", "2\n3"]]
    assert u.render_markdown(rows) == u.render_markdown([list(r) for r in rows])


def test_non_string_cells_show_their_str():
    assert u.render_markdown([[1, 2.5, True, None, [1, "a"]]], index=False).splitlines()[2] == \
        "|   1 | 2.5 | True |     | [1, 'a'] |"


def test_html_escapes_markup():
    html = u.render_html([["<a>", "&"]], index=False)
    assert "<td>&lt;a&gt;</td>" in html and "<td>&amp;</td>" in html
    assert html.endswith("  </tbody>\n</table>")


def test_csv_of_records():
    records = [{"a": "x\\y", "b": 'q"r', "c": "s,t", "d": "", "e": [1, "a"], "f": {"k": 1.0}, "g": None},
               {"z": 1, "a": True}]
    assert u.render_records_csv(records, index=False, sep=",", escapechar="\\") == (
        "a,b,c,d,e,f,g,z\n"
        'x\\\\y,"q""r","s,t",,"[1, \'a\']",{\'k\': 1.0},,\n'
        "True,,,,,,,1\n")
    assert u.render_records_csv([{"a": ""}]) == 'a\n""\n'
    assert u.render_records_csv([]) == "\n"


@pytest.mark.parametrize("bad", [None, "abc", [1, 2], [["a"], "b"]])
def test_rows_that_are_not_a_list_of_lists_are_refused(bad):
    with pytest.raises(TypeError):
        u.render_markdown(bad)


def random_tables(seed, count):
    import random
    r = random.Random(seed)
    # cells the peer shows unchanged (its number re-formatting left aside)
    pool = ["a", "bb", "word", "x y", "12", "7", "-3", "1.5", "2.25", "10.125", "", "é", "中文", "long cell text",
            "0.5", "-0.75", "abc1", "<b>", "a&b"]
    for _ in range(count):
        ncol, nrow = r.randint(1, 4), r.randint(1, 5)
        yield [[r.choice(pool) for _ in range(ncol)] for _ in range(nrow)]


def test_generated_tables_match_the_peer_layout():
    for rows in random_tables(5, 600):
        for index in (True, False):
            frame = pd.DataFrame(rows)
            assert u.render_markdown(rows, index=index) == frame.to_markdown(index=index), rows
            assert u.render_csv(rows, index=index) == frame.to_csv(index=index), rows
            assert u.render_html(rows, index=index) == frame.to_html(index=index), rows
            if len(rows) > 1:
                framed = pd.DataFrame(rows[1:], columns=rows[0])
                assert u.render_markdown(rows, index=index, header=True) == framed.to_markdown(index=index), rows
        if len(rows) > 1:
            assert u.render_pipe_table(rows[1:], rows[0]) == \
                tabulate.tabulate(rows[1:], headers=rows[0], tablefmt="pipe"), rows
