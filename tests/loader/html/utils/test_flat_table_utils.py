"""FlatTableUtils: the flat loader's table row records into tables of cell strings."""

import copy
import time
import tracemalloc

import pytest

from orvant.loader.html.utils.flat_table_utils import FlatTableUtils
from orvant.model.element import Element
from orvant.model.element_metadata import ElementMetadata

BASE = {"source": "s", "source_type": "html", "loaded_datetime": "d"}


def cell(text, tag="td", colspan=None, rowspan=None):
    md = {**BASE, "html_tags": [tag]}
    if colspan is not None:
        md["colspan"] = colspan
    if rowspan is not None:
        md["rowspan"] = rowspan
    return Element(text=text, metadata=ElementMetadata(**md))


def row(*cells, section=None, row_item=True):
    md = {**BASE, "html_tags": ([section] if section else []) + ["tr"]}
    if row_item:
        md["row_item"] = list(cells)
    return Element(text="", metadata=ElementMetadata(**md))


def tds(*texts, **kw):
    return row(*(cell(t) for t in texts), **kw)


def ths(*texts, **kw):
    return row(*(cell(t, "th") for t in texts), **kw)


@pytest.mark.parametrize(
    "rows, tables",
    [
        ([ths("A", "B"), tds("1", "2")], [[["A", "B"], ["1", "2"]]]),
        ([tds("1", "2"), tds("3", "4")], [[["Data 1", "Data 2"], ["1", "2"], ["3", "4"]]]),
        (
            [row(cell("A", rowspan="2"), cell("B"), cell("C")), tds("D", "E")],
            [[["Data 1", "Data 2", "Data 3"], ["A", "B", "C"], ["A", "D", "E"]]],
        ),
        (
            [row(cell("A", colspan="2"), cell("B")), tds("C", "D", "E")],
            [[["Data 1", "Data 2", "Data 3"], ["A", "A", "B"], ["C", "D", "E"]]],
        ),
        # a span over columns no cell begins in adds none: nothing falls outside
        ([row(cell("A"), cell("B", colspan="2"))], [[["Data 1", "Data 2"], ["A", "B"]]]),
        (
            [row(cell("A", colspan="2", rowspan="2")), tds("C", "D")],
            [[["Data 1", "Data 2", "Data 3"], ["A", "", ""], ["A", "C", "D"]]],
        ),
        (
            [row(cell("A", rowspan="0"), cell("B")), tds("C"), tds("D")],
            [[["Data 1", "Data 2"], ["A", "B"], ["A", "C"], ["A", "D"]]],
        ),
        ([tds("x"), row(cell("A", rowspan="0")), tds("B")], [[["Data 1", "Data 2"], ["x", ""], ["A", ""], ["A", "B"]]]),
        ([row(cell("A", colspan="0"), cell("B")), tds("C", "D")], [[["Data 1", "Data 2"], ["A", "B"], ["C", "D"]]]),
        ([row(cell("A", rowspan="9"), cell("B")), tds("C")], [[["Data 1", "Data 2"], ["A", "B"], ["A", "C"]]]),
        ([ths("A", "B"), ths("a", "b"), ths("1", "2")], [[["A\na\n1", "B\nb\n2"]]]),
        ([ths("H"), tds("1"), ths("I"), tds("2")], [[["H"], ["1"]], [["I"], ["2"]]]),
        ([tds("1"), ths("H"), tds("2")], [[["Data 1"], ["1"]], [["H"], ["2"]]]),
        ([ths("H"), tds("f", section="tfoot"), tds("1"), tds("2")], [[["H"], ["1"], ["2"], ["f"]]]),
        ([tds("h", section="thead"), ths("f", section="tfoot")], [[["h"], ["f"]]]),
        ([row(), tds("1")], [[[""], ["1"]]]),
        ([row(cell("A", colspan=2), cell("B", rowspan=1))], [[["Data 1", "Data 2"], ["A", "B"]]]),
    ],
)
def test_generate_tables(rows, tables):
    given = copy.deepcopy(rows)
    assert FlatTableUtils().generate_tables(rows) == tables
    assert [r.metadata.dict() for r in rows] == [r.metadata.dict() for r in given]


@pytest.mark.parametrize(
    "rows, tables, line",
    [
        ([], [], "Error in generate_elements: list index out of range"),
        ([tds("1"), row(row_item=False)], [], "Error in generate_elements: a row record has no row_item"),
        (
            [row(cell("A", rowspan="x"), cell("B"))],
            [],
            "Error in generate_elements: invalid literal for int() with base 10: 'x'",
        ),
        (
            [row(cell("A", colspan="x"), cell("B"))],
            [],
            "Error in generate_elements: invalid literal for int() with base 10: 'x'",
        ),
        (
            [tds("1", "2"), row(cell("A"), cell("B", colspan="x")), tds("C", "D")],
            [[["Data 1", "Data 2"], ["1", "2"], ["A", ""], ["", ""]]],
            "Error in _populate_table: invalid literal for int() with base 10: 'x'",
        ),
    ],
)
def test_failures_print_one_line(capsys, rows, tables, line):
    assert FlatTableUtils().generate_tables(rows) == tables
    assert capsys.readouterr().out == line + "\n"


def test_one_builder_serves_calls_in_turn():
    builder = FlatTableUtils()
    rows = [row(cell("A", rowspan="3"), cell("B")), tds("C")]
    first = builder.generate_tables(rows)
    assert builder.generate_tables(rows) == first
    assert (builder.colcount, builder.rowspans) == (2, {0: 1})


def test_hostile_spans_finish_at_once_in_bounded_memory():
    rows = [row(cell("A", rowspan="1000000000", colspan="2147483647"), cell("B"))] + [tds("x")] * 50
    tracemalloc.start()
    start = time.process_time()
    [table] = FlatTableUtils().generate_tables(rows)
    elapsed = time.process_time() - start
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    assert elapsed < 1.0
    assert peak < 10_000_000
    assert len(table) == 52 and len(table[1]) == 2


def test_filter_table_splits_rows_from_the_rest():
    rows = [tds("1"), Element(text="caption", metadata=ElementMetadata(**BASE)), tds("2", section="tbody")]
    found, others = FlatTableUtils().filter_table(rows)
    assert found == [rows[0], rows[2]] and others == [rows[1]]
