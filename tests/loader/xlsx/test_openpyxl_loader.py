import os
import shutil
import subprocess
import sys

import pytest

from orvant.loader.exception import UnsupportedFileExtensionError
from orvant.loader.xlsx import OpenpyxlLoader

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "..", "fixtures")
OUT = os.path.join(FIXTURES, "out")
sys.path.insert(0, FIXTURES)
sys.path.insert(0, HERE)

import gen_xlsx  # noqa: E402
from xlsx_reference import reference_tables  # noqa: E402


@pytest.fixture(scope="session", autouse=True)
def fixtures():
    if not all(os.path.exists(os.path.join(OUT, n)) for n in gen_xlsx.FIXTURES):
        subprocess.run(["/usr/bin/python3", os.path.join(FIXTURES, "gen_xlsx.py"), OUT], check=True)


def fixture(name):
    return os.path.join(OUT, name)


def load(name, **kwargs):
    return OpenpyxlLoader().load(fixture(name), **kwargs)


@pytest.mark.parametrize("name", gen_xlsx.READABLE)
def test_raw_table_equals_openpyxl(name):
    records = load(name)
    reference = reference_tables(fixture(name))
    assert [(r["metadata"]["sheet_name"], r["metadata"]["raw_table"]) for r in records] == reference


# The shared table renderer writes one line per row (a line break in a cell becomes <br>) and
# shows cell texts as they are, where pandas/tabulate reformats number-like texts ("3.0" -> "3")
# and strips padding: these two workbooks hold such cells.
RENDERED_APART = {"xlsx_values.xlsx", "xlsx_strings.xlsx"}


@pytest.mark.parametrize("name", gen_xlsx.READABLE)
def test_text_is_the_frames_markdown(name):
    pandas = pytest.importorskip("pandas")
    pytest.importorskip("tabulate")
    for record in load(name):
        rows = record["metadata"]["raw_table"]
        if name in RENDERED_APART:
            assert len(record["text"].split("\n")) == len(rows) + 2
        else:
            assert record["text"] == pandas.DataFrame(rows).to_markdown()


def test_three_sheets_in_workbook_order():
    records = load("xlsx_three_sheets.xlsx")
    assert [r["metadata"]["sheet_name"] for r in records] == ["Alpha", "Beta", "Gamma"]
    assert [r["metadata"]["page_number"] for r in records] == [1, 2, 3]
    for r in records:
        assert list(r) == ["text", "structure", "metadata"]
        assert r["structure"] == "table"
        assert list(r["metadata"]) == ["source", "source_type", "loaded_datetime", "sheet_name", "raw_table",
                                       "page_number"]
        assert r["metadata"]["source"] == "xlsx_three_sheets.xlsx"
        assert r["metadata"]["source_type"] == "xlsx"
    assert len({r["metadata"]["loaded_datetime"] for r in records}) == 1
    assert records[0]["metadata"]["raw_table"] == [["name", "qty"], ["apple", "3"], ["pear", "4.5"]]
    assert records[2]["metadata"]["raw_table"] == [["", ""], ["", "qty"]]
    # every record has its own metadata
    assert len({id(r["metadata"]) for r in records}) == 3
    records[0]["metadata"]["page_number"] = 99
    assert records[1]["metadata"]["page_number"] == 2


def test_empty_sheet_gives_an_empty_table():
    empty, styled, data = load("xlsx_empty_sheets.xlsx")
    assert empty["metadata"]["raw_table"] == []
    assert empty["structure"] == "table"
    assert styled["metadata"]["raw_table"] == [["", "", ""], ["", "", ""]]
    assert data["metadata"]["raw_table"] == [["1"]]


def test_merged_cells_repeat_the_top_left_value():
    (record,) = load("xlsx_merged.xlsx")
    rows = record["metadata"]["raw_table"]
    assert [row[:2] for row in rows[:2]] == [["Header", "Header"], ["Header", "Header"]]
    assert rows[0][2:5] == ["Wide", "Wide", "Wide"]
    # a range over a cell that holds a boolean false, and one whose top-left cell is empty
    assert rows[3][2:4] == rows[4][2:4] == rows[5][2:4] == ["x", "x"]
    assert rows[3][0] == "False"
    assert rows[1][5:7] == rows[2][5:7] == ["", ""]


def test_value_texts():
    (record,) = load("xlsx_values.xlsx")
    row = record["metadata"]["raw_table"][0]
    assert row[:11] == ["0", "False", "True", "3", "3.0", "0.1", "1e-05", "1e+16", "1.5e+20", "0", "-0.0"]
    assert row[11] == "123456789012345678901234567890"
    assert row[16] == "inf"
    assert row[20:23] == ["#DIV/0!", "text", "7"]


def test_dates_and_formula_results():
    (dates,) = load("xlsx_dates.xlsx")
    rows = dates["metadata"]["raw_table"]
    assert rows[0] == ["2023-03-15 00:00:00", "2023-03-15 12:00:00", "2023-03-15 18:00:00", "00:00:00", "", "", ""]
    assert rows[1][:2] == ["12:00:00", "1 day, 6:00:00"]
    (mac,) = load("xlsx_dates_1904.xlsx")
    assert mac["metadata"]["raw_table"][0][0] == "2027-03-16 00:00:00"
    (formulas,) = load("xlsx_formulas.xlsx")
    assert formulas["metadata"]["raw_table"] == [
        ["2", "4", "8.5", "yes", "True", "#N/A", "", "", "2023-03-15 00:00:00", "base"]]


def test_original_source_and_loaded_elements():
    path = fixture("xlsx_three_sheets.xlsx")
    earlier = [{"text": "x", "structure": "paragraph", "metadata": {}}]
    records = OpenpyxlLoader().load(path, loaded_elements=earlier, original_source="s3://bucket/book.xlsx")
    assert len(records) == 3
    assert all(r["metadata"]["source"] == "s3://bucket/book.xlsx" for r in records)
    records = OpenpyxlLoader().load(path, original_source="")
    assert records[0]["metadata"]["source"] == "xlsx_three_sheets.xlsx"
    records = OpenpyxlLoader().load(source=path, unknown_option=1)
    assert len(records) == 3


@pytest.mark.parametrize("suffix", [".XLSX", ".Xlsx"])
def test_extension_in_any_case_passes(tmp_path, suffix):
    path = tmp_path / ("book" + suffix)
    shutil.copy(fixture("xlsx_three_sheets.xlsx"), path)
    assert len(OpenpyxlLoader().load(str(path))) == 3


@pytest.mark.parametrize("source, ext", [("book.xls", "xls"), ("data.csv", "csv"), ("noextension", "noextension")])
def test_other_extensions_are_refused(source, ext):
    with pytest.raises(UnsupportedFileExtensionError) as err:
        OpenpyxlLoader().load(source)
    message = err.value.message
    assert message.startswith("File extension ") and " is not supported for " in message
    assert ext in message and message.endswith(("Openpyxl Loader", "'Openpyxl Loader'"))


@pytest.mark.parametrize("name, words", [
    ("xlsx_not_a_zip.xlsx", "not a zip archive"),
    ("xlsx_missing_workbook.xlsx", "no workbook part"),
    ("xlsx_missing_sheet_part.xlsx", "no part 'xl/worksheets/sheet1.xml'"),
    ("xlsx_malformed_xml.xlsx", "malformed XML"),
    ("xlsx_bad_number.xlsx", "not a number"),
    ("xlsx_bad_shared_index.xlsx", "shared string"),
    ("xlsx_zip_bomb.xlsx", "inflates to more than"),
    ("xlsx_big_merge.xlsx", "more than the reader's limit"),
    ("xlsx_far_cell.xlsx", "more than the reader's limit"),
    ("xlsx_far_corners.xlsx", "spans 1000000 rows by 26 columns, more than the reader's limit of 16777216 cells"),
    ("xlsx_latin1_sheet_name.xlsx", "malformed XML in part 'xl/workbook.xml': Text that is not UTF-8"),
    ("xlsx_surrogate_sheet_name.xlsx", "malformed XML in part 'xl/workbook.xml': Text that is not UTF-8"),
    ("xlsx_latin1_relationship_target.xlsx",
     "malformed XML in part 'xl/_rels/workbook.xml.rels': Text that is not UTF-8"),
    ("xlsx_latin1_shared_string.xlsx", "malformed XML in part 'xl/sharedStrings.xml'"),
])
def test_bad_workbooks_raise_value_errors(name, words):
    with pytest.raises(ValueError, match=None) as err:
        load(name)
    assert words in str(err.value)


def test_missing_file_and_directory(tmp_path):
    with pytest.raises(FileNotFoundError):
        OpenpyxlLoader().load(str(tmp_path / "absent.xlsx"))
    folder = tmp_path / "folder.xlsx"
    folder.mkdir()
    with pytest.raises(IsADirectoryError):
        OpenpyxlLoader().load(str(folder))


def test_package_exports():
    import orvant.loader.xlsx as package
    import orvant.loader.xlsx.openpyxl_loader as module
    from orvant.loader.base_loader import BaseLoader
    assert package.__all__ == ["OpenpyxlLoader"]
    assert package.OpenpyxlLoader is module.OpenpyxlLoader
    assert issubclass(OpenpyxlLoader, BaseLoader)


def test_workbook_through_parser_and_table_chunker():
    from orvant.chunker.table.table_chunker import TableChunker
    from orvant.parser.document.xlsx_parser import XLSXParser

    records = load("xlsx_openpyxl_written.xlsx")
    assert [r["metadata"]["sheet_name"] for r in records] == ["Report", "Notes", "Blank"]
    parsed = XLSXParser().parse(records)
    # the blank sheet has no rows and is left out; the others keep their trimmed rows
    assert [r["metadata"]["sheet_name"] for r in parsed] == ["Report", "Notes"]
    report = parsed[0]
    assert report["metadata"]["raw_table"][0] == ["Region", "Q1", "Q1", "Total"]
    assert report["metadata"]["upper_table_caption"] == "Report"
    assert parsed[1]["metadata"]["raw_table"] == [["only cell"]]
    chunks = TableChunker().chunk([report])
    assert len(chunks) == 1
    text = chunks[0]["text"]
    assert text.startswith("Report")
    assert "| Region " in text and "merged block" in text and "2024-05-06 00:00:00" in text


def _random_value(rnd):
    import datetime
    kind = rnd.randrange(9)
    if kind == 0:
        return rnd.uniform(-1e6, 1e6)
    if kind == 1:
        return rnd.randrange(-10 ** 12, 10 ** 12)
    if kind == 2:
        return rnd.choice(["a", "b c", " pad ", "x\ny", "caf\u00e9", "=not a formula", ""])
    if kind == 3:
        return datetime.datetime(rnd.randrange(1900, 2100), rnd.randrange(1, 13), rnd.randrange(1, 28),
                                 rnd.randrange(24), rnd.randrange(60), rnd.randrange(60), rnd.choice([0, 123000]))
    if kind == 4:
        return datetime.date(rnd.randrange(1900, 2100), rnd.randrange(1, 13), 2)
    if kind == 5:
        return datetime.time(rnd.randrange(24), rnd.randrange(60), rnd.randrange(60))
    if kind == 6:
        return rnd.choice([True, False])
    if kind == 7:
        return rnd.choice([1e-7, 1e20, 0.1, 2.5e-300, float(rnd.randrange(100))])
    return None


@pytest.mark.parametrize("seed", range(12))
def test_random_openpyxl_workbooks_read_alike(tmp_path, seed):
    import random
    import openpyxl
    rnd = random.Random(seed)
    wb = openpyxl.Workbook()
    for s in range(rnd.randrange(1, 3)):
        ws = wb.active if s == 0 else wb.create_sheet(f"S{s}")
        for r in range(1, rnd.randrange(2, 15)):
            for c in range(1, rnd.randrange(2, 8)):
                v = _random_value(rnd)
                if v is not None:
                    ws.cell(r, c, v)
        for _ in range(rnd.randrange(4)):
            r, c = rnd.randrange(1, 12), rnd.randrange(1, 6)
            ws.merge_cells(start_row=r, start_column=c, end_row=r + rnd.randrange(3), end_column=c + rnd.randrange(3))
    if seed % 3 == 0:
        wb.epoch = openpyxl.utils.datetime.CALENDAR_MAC_1904
    path = str(tmp_path / "random.xlsx")
    wb.save(path)
    records = OpenpyxlLoader().load(path)
    assert [(r["metadata"]["sheet_name"], r["metadata"]["raw_table"]) for r in records] == reference_tables(path)


def test_many_repeated_short_cell_texts_read_alike(tmp_path):
    # Thousands of distinct short texts, each met several times over two sheets: ASCII and not,
    # empty, and lengths on both sides of the point where texts stop being shared.
    import openpyxl
    texts = [f"t{i}" for i in range(3000)] + [f"\u00fc{i}" for i in range(300)] + [
        "x" * n for n in (0, 1, 47, 48, 49, 63, 64, 65, 200)] + ["\u00e9" * 32, "\u00e9" * 33]
    wb = openpyxl.Workbook()
    sheets = [wb.active, wb.create_sheet("Again")]
    for k, ws in enumerate(sheets):
        for i, t in enumerate(texts * 2):
            if t:
                ws.cell(i // 7 + 1, i % 7 + 1, t[::-1] if k else t)
    path = str(tmp_path / "texts.xlsx")
    wb.save(path)
    records = OpenpyxlLoader().load(path)
    tables = [(r["metadata"]["sheet_name"], r["metadata"]["raw_table"]) for r in records]
    assert tables == reference_tables(path)
    assert {c for _, rows in tables for row in rows for c in row} >= set(texts[:3300])
