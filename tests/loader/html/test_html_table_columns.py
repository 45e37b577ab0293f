"""The columns of an HTML table's grid are the columns some cell begins in, on every road that builds
one: the flat loader, the nested loader and parser, and TableUtils.get_table. A cell spanning
columns that no cell begins in (a section row's colspan="100" in a three-column table) fills the
table's own columns, once each."""

import pytest

from orvant.loader.html import HTMLFlatLoader, HTMLNestedLoader
from orvant.loader.html.utils.table_utils import TableUtils
from orvant.parser.html import HTMLNestedParser
from orvant.platform.html import HtmlResponse


def page(table):
    return f"<html><body>{table}</body></html>"


def flat_road(text):
    """The table's grid (without the made-up header row) and its pipe text."""
    [record] = [r for r in HTMLFlatLoader().load(text) if r["structure"] == "table"]
    raw = record["metadata"]["raw_table"]
    assert raw[0] == [f"Data {i + 1}" for i in range(len(raw[0]))]
    return raw[1:], record["text"]


def nested_road(text):
    tree = HTMLNestedLoader().load(text)
    holders = []

    def find(nodes):
        for n in nodes:
            if isinstance(n, dict):
                if n.get("tag") == "table":
                    holders.append(n)
                elif isinstance(n.get("content"), list):
                    find(n["content"])

    find(tree)
    [holder] = holders
    grid = holder["content"][0]["table_content"]
    [record] = [r for r in HTMLNestedParser().parse(tree) if r["structure"] == "table"]
    return grid, record["text"]


def table_utils_road(text):
    rec = TableUtils(HtmlResponse("u", body=text).css("table")[0]).get_table()
    assert len(rec["table_meta"]["max_char_count_per_column"]) == len(rec["table_content"][0])
    return rec["table_content"], "".join(TableUtils.convert_to_texts(rec))


ROADS = {"flat": flat_road, "nested": nested_road, "table_utils": table_utils_road}

CASES = {
    "a section row across a three-column table": (
        "<tr><td>ant<td>bee<td>cat<tr><td colspan=100>Section<tr><td>one<td>two<td>six",
        [["ant", "bee", "cat"], ["Section"] * 3, ["one", "two", "six"]]),
    "a table whose only row is one wide cell": ("<tr><td colspan=100>Wide", [["Wide"]]),
    "an inner column that only spans reach": (
        "<tr><td colspan=3>ant<td>bee<tr><td colspan=2>cat<td>dog<td>elk",
        [["ant", "ant", "bee"], ["cat", "dog", "elk"]]),
    "middle columns that spans reach in every row": (
        "<tr><td>ant<td colspan=3>bee<td>cat<tr><td>dog<td colspan=3>elk<td>fox",
        [["ant", "bee", "cat"], ["dog", "elk", "fox"]]),
    "cells beginning right of a cell from the row above": (
        "<tr><td rowspan=2 colspan=2>ant<td>bee<tr><td>cat<td>dog", [["ant", "bee", ""], ["ant", "cat", "dog"]]),
}


@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("case", CASES)
def test_a_column_counts_when_a_cell_begins_in_it(road, case):
    rows, grid = CASES[case]
    got, text = ROADS[road](page(f"<table>{rows}</table>"))
    assert got == grid
    # every line of the pipe text has the grid's columns, and a cell's text stands once per column
    # it fills
    assert {line.count("|") for line in text.splitlines()} == {len(grid[0]) + 1}
    for word in {cell for row in grid for cell in row if cell}:
        assert text.count(word) == sum(row.count(word) for row in grid)


@pytest.mark.parametrize("road", ROADS)
def test_section_rows_keep_table_text_linear_in_the_page(road):
    # 2,000 rows of three cells with a row spanning a thousand columns every 100 rows
    rows = "".join((f'<tr><td colspan="1000">section {i // 100}' if i % 100 == 0 else "")
                   + f"<tr><td>a{i}<td>b{i}<td>c{i}" for i in range(2000))
    text = page(f"<table>{rows}</table>")
    grid, table_text = ROADS[road](text)
    assert len(grid) == 2020 and {len(row) for row in grid} == {3}
    assert len(table_text) < 2 * len(text)
