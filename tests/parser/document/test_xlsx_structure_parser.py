import pytest

from orvant.parser.document import XLSXParser
from orvant.parser.document import xlsx_parser as xlsx_parser_module

BASE = {"source": "book.xlsx", "source_type": "xlsx", "loaded_datetime": "2026-12-12 10:00:00"}


def sheet(rows, name=..., **metadata):
    md = {**BASE, "raw_table": rows, **metadata}
    if name is not ...:
        md["sheet_name"] = name
    return {"text": "loader text", "structure": "table", "metadata": md}


def pipe(rows):
    pandas = pytest.importorskip("pandas")
    return pandas.DataFrame(rows).to_markdown()


STOCK = [["", "", ""], ["", "Item", "Qty"], ["", "Pen", "2"]]


def test_user_named_sheet_gets_trimmed_rows_and_its_name_as_caption(unchanged_input):
    records = [sheet(STOCK, "Stock", page_number=1)]
    out = unchanged_input(XLSXParser().parse, records, header_footer_tolerance=2)
    md = out[0]["metadata"]
    assert md["raw_table"] == [["Item", "Qty"], ["Pen", "2"]]
    assert out[0]["text"] == "Stock\n\n" + pipe([["Item", "Qty"], ["Pen", "2"]])
    assert out[0]["text"].count("\n") == 5
    assert list(md) == ["source", "source_type", "loaded_datetime", "raw_table", "page_number", "sheet_name",
                        "upper_table_caption"]
    assert md["upper_table_caption"] == "Stock" and out[0]["structure"] == "table"


@pytest.mark.parametrize("name", ["Sheet1", "Sheet12", "Sheet1\n", "Sheet\u0663", "Sheet\uff12", None, "", ...])
def test_default_or_missing_names_give_no_caption(name):
    out = XLSXParser().parse([sheet(STOCK, name)])
    assert out[0]["text"] == pipe([["Item", "Qty"], ["Pen", "2"]])
    assert "upper_table_caption" not in out[0]["metadata"]


@pytest.mark.parametrize("name", ["sheet1", "Sheet", "Sheet 1", "Sheet1 ", "Sheet1a", "Data", "Hoja1", " Sheet1", "Sheet1\n\n"])
def test_other_names_are_captions_as_stored(name):
    out = XLSXParser().parse([sheet(STOCK, name)])
    assert out[0]["metadata"]["upper_table_caption"] == name
    assert out[0]["text"].startswith(name + "\n\n|")


@pytest.mark.parametrize(
    "rows, trimmed",
    [
        ([["", "", ""], ["", "a", ""], ["", "", ""]], [["a"]]),
        ([["", "", "", ""], ["", "a", "", "b"], ["", "", "", ""], ["", "c", "", "d"], ["", "", "", ""]],
         [["a", "", "b"], ["", "", ""], ["c", "", "d"]]),
        ([[" ", ""], ["", "x"]], [[" ", ""], ["", "x"]]),  # a cell of spaces is not empty
        ([["x"]], [["x"]]),
        ([["", 0], ["", None]], [[0], [None]]),  # cells that are not strings are not empty
        ([["", "a"], [], ["", "b"]], [["", "a"], [], ["", "b"]]),  # ragged: no cell read past a row's end
        ([["", "a", ""], [""], ["", "b", ""]], [["a", ""], [], ["b", ""]]),
    ],
)
def test_outer_empty_rows_and_columns_go(rows, trimmed):
    assert XLSXParser().parse([sheet(rows)])[0]["metadata"]["raw_table"] == trimmed


@pytest.mark.parametrize("rows", [[], [[]], [["", ""], ["", ""]]])
def test_tables_left_without_rows_are_left_out(rows):
    out = XLSXParser().parse([sheet([["k"]], "Kept"), sheet(rows, "Empty")])
    assert [r["metadata"]["sheet_name"] for r in out] == ["Kept"]


def test_empty_list():
    given = []
    assert XLSXParser().parse(given) == [] and XLSXParser().parse(given) is not given


def test_remove_empty_outer_cells_works_in_place():
    rows = [["", "", ""], ["", "a", ""], ["", "b", "c"]]
    row_objects = rows[1:]
    result = XLSXParser()._remove_empty_outer_cells(rows)
    assert result is rows and rows == [["a", ""], ["b", "c"]]
    assert rows[0] is row_objects[0] and rows[1] is row_objects[1]
    empty = [["", ""]]
    assert XLSXParser()._remove_empty_outer_cells(empty) == [] and empty == []


def test_constant():
    assert xlsx_parser_module.DEFAULT_SHEET_NAME_PATTERN == r"^Sheet\d+$"


@pytest.mark.parametrize(
    "bad, error",
    [
        ({"text": "x", "structure": "paragraph", "metadata": BASE}, AttributeError),
        (sheet(None), TypeError),
        (sheet([["a"]], 7), TypeError),
    ],
)
def test_records_without_a_table_or_with_a_bad_name_fail(bad, error):
    with pytest.raises(error):
        XLSXParser().parse([sheet([["k"]]), bad])
