"""Element building of the document-analysis loader, mostly from ready analysis results."""

import logging
import os
import sys

import pytest
from service_standins import KEY, LayoutService, write_pdf

from orvant.loader.exception import UnsupportedFileExtensionError
from orvant.loader.pdf import AzureAIDocumentIntelligenceLoader
from orvant.model.element import Element

import pandas  # noqa: E402  (the table text oracle: a Debian package, not ours)

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "fixtures"))
from gen_layout_result import report_result  # noqa: E402

SOURCE = "/nowhere/report.pdf"
LOGGER = "AzureAIDocumentIntelligenceLoader"
PAGE_BOX = [0, 0, 8.5, 0, 8.5, 11, 0, 11]


def box(left, top, right, bottom):
    return [left, top, right, top, right, bottom, left, bottom]


def para(content, page=1, polygon=(1, 1, 2, 1, 2, 1.5, 1, 1.5), role=None, regions=None):
    p = {"content": content, "boundingRegions": regions or [{"pageNumber": page, "polygon": list(polygon)}]}
    if role is not None:
        p["role"] = role
    return p


def table(cells, rows=2, cols=2, page=1, polygon=(0.5, 0.5, 4, 0.5, 4, 3, 0.5, 3), **extra):
    t = {"rowCount": rows, "columnCount": cols, "cells": cells,
         "boundingRegions": [{"pageNumber": page, "polygon": list(polygon)}]}
    t.update(extra)
    return t


def load(raw, **kwargs):
    return AzureAIDocumentIntelligenceLoader("http://127.0.0.1:9", KEY).load(SOURCE, raw_output=raw, **kwargs)


@pytest.mark.parametrize("polygon, expected", [
    ([1, 1, 2, 1, 2, 1.5, 1, 1.5], [72, 144, 108, 72]),
    ([1.0, 1.1, 3.0, 1.0, 3.1, 2.0, 0.9, 2.1], [65, 223, 151, 72]),
    ([0.0625] * 8, [4, 4, 4, 4]),                      # 4.5 -> 4
    ([0.1875] * 8, [14, 14, 14, 14]),                  # 13.5 -> 14
    ([1, 1, 2, 1, 2, 1.5, 1, 1.5, 99, 99], [72, 144, 108, 72]),  # values after the eighth ignored
    ((-1, -1, 0, -1, 0, 0, -1, 0), [-72, 0, 0, -72]),  # nothing clamped
])
def test_polygon_conversion(polygon, expected):
    loader = AzureAIDocumentIntelligenceLoader("e", "k")
    assert loader._polygon_to_coordinates(polygon) == expected
    assert load({"paragraphs": [para("p", polygon=polygon)]})[0]["metadata"]["coordinates"] == expected


@pytest.mark.parametrize("polygon, error", [
    ([1, 1, 2, 1, 2, 1.5, 1], IndexError),
    ([], IndexError),
    (["1", 1, 2, 1, 2, 1.5, 1, 1.5], TypeError),
    ([float("nan")] * 8, ValueError),
    ([float("inf")] * 8, OverflowError),
])
def test_bad_polygons(polygon, error):
    with pytest.raises(error):
        AzureAIDocumentIntelligenceLoader("e", "k")._polygon_to_coordinates(polygon)


def test_paragraph_records_and_their_key_order():
    regions = [{"pageNumber": 3, "polygon": [1, 1, 2, 1, 2, 1.5, 1, 1.5]},
               {"pageNumber": 4, "polygon": [0, 0, 1, 0, 1, 1, 0, 1]}]
    raw = {"paragraphs": [para("Title here", role="title"), para(""), para("two pages", regions=regions)]}
    out = load(raw)
    assert [(r["text"], r["structure"]) for r in out] == [("Title here", "uncategorized"), ("", "uncategorized"),
                                                         ("two pages", "uncategorized")]
    assert [list(r["metadata"]) for r in out] == [["source", "source_type", "loaded_datetime", "page_number",
                                                   "coordinates", "role", "bounding_regions"]] * 3
    assert [r["metadata"]["role"] for r in out] == ["title", None, None]
    third = out[2]["metadata"]
    assert third["page_number"] == 3 and third["coordinates"] == [72, 144, 108, 72]
    assert third["bounding_regions"] == regions
    assert len({r["metadata"]["loaded_datetime"] for r in out}) == 1
    assert {r["metadata"]["source"] for r in out} == {SOURCE}


GRID_CASES = [
    # (rows, cols, cells, expected grid)
    (3, 3, [{"rowIndex": 1, "columnIndex": 0, "rowSpan": 2, "columnSpan": 3, "content": "S"}],
     [["", "", ""], ["S", "S", "S"], ["S", "S", "S"]]),
    (1, 2, [{"rowIndex": 0, "columnIndex": 0, "columnSpan": 2, "content": "first"},
            {"rowIndex": 0, "columnIndex": 1, "content": "later"}], [["first", "later"]]),
    (2, 2, [{"rowIndex": 0, "columnIndex": 0, "rowSpan": 0},           # covers nothing: no content read
            {"rowIndex": 1, "columnIndex": 1, "columnSpan": -1},
            {"rowIndex": 1, "columnIndex": 0, "content": "x"}], [["", ""], ["x", ""]]),
    (2, 3, [], [["", "", ""], ["", "", ""]]),
    (1, 1, [{"rowIndex": 0, "columnIndex": 0, "content": "a|b\nc"}], [["a|b\nc"]]),
]


@pytest.mark.parametrize("rows, cols, cells, expected", GRID_CASES)
def test_table_grid_and_text(rows, cols, cells, expected):
    out = load({"tables": [table(cells, rows, cols)]})
    assert len(out) == 1 and out[0]["structure"] == "table"
    meta = out[0]["metadata"]
    assert meta["raw_table"] == expected
    text = out[0]["text"]
    if "\n" not in expected[0][0]:  # the pipe form writes a line break as <br>; pandas keeps it
        assert text == pandas.DataFrame(expected).to_markdown()
    assert list(meta) == ["source", "source_type", "loaded_datetime", "page_number", "coordinates",
                          "bounding_regions", "raw_table", "caption"]


@pytest.mark.parametrize("rows, cols, cells, error, name", [
    (2, 2, [{"rowIndex": -1, "columnIndex": 0, "content": "x"}], IndexError, None),
    (2, 2, [{"rowIndex": 0, "columnIndex": -2, "content": "x"}], IndexError, None),
    (2, 2, [{"rowIndex": 1, "columnIndex": 0, "rowSpan": 2, "content": "x"}], IndexError, None),
    (2, 2, [{"rowIndex": 0, "columnIndex": 2, "content": "x"}], IndexError, None),
    (2, 2, [{"rowIndex": 0, "columnIndex": 0}], KeyError, "content"),
    (2, 2, [{"columnIndex": 0, "content": "x"}], KeyError, "rowIndex"),
    (2, 2, [{"rowIndex": "0", "columnIndex": 0, "content": "x"}], TypeError, None),
    (100_000, 100_000, [], ValueError, None),
    (1, 2_000_000, [], ValueError, None),
])
def test_bad_cells(rows, cols, cells, error, name):
    with pytest.raises(error) as e:
        load({"tables": [table(cells, rows, cols)]})
    if name:
        assert e.value.args[0] == name


def test_many_large_tables_together_are_refused():
    # each within the limit of one table; together past the limit of a result
    tables = [table([], 1000, 1000) for _ in range(10)]
    assert len(load({"tables": tables[:1]})[0]["metadata"]["raw_table"]) == 1000
    with pytest.raises(ValueError, match="together"):
        load({"tables": tables})


def test_spanning_cells_laid_over_one_another_are_bounded():
    whole = {"rowIndex": 0, "columnIndex": 0, "rowSpan": 1000, "columnSpan": 1000, "content": "x"}
    assert load({"tables": [table([whole] * 3, 1000, 1000)]})[0]["metadata"]["raw_table"][999][999] == "x"
    with pytest.raises(ValueError, match="grid slots"):
        load({"tables": [table([whole] * 100, 1000, 1000)]})


@pytest.mark.parametrize("extra, caption", [({}, None), ({"caption": {}}, None),
                                             ({"caption": {"content": "Table 1"}}, "Table 1")])
def test_captions(extra, caption):
    assert load({"tables": [table([], **extra)]})[0]["metadata"]["caption"] == caption


@pytest.mark.parametrize("raw, error, name", [
    ({"paragraphs": [{"boundingRegions": [{"pageNumber": 1, "polygon": PAGE_BOX}]}]}, KeyError, "content"),
    ({"paragraphs": [{"content": "x"}]}, KeyError, "boundingRegions"),
    ({"paragraphs": [{"content": "x", "boundingRegions": []}]}, IndexError, None),
    ({"paragraphs": [{"content": "x", "boundingRegions": [{"polygon": PAGE_BOX}]}]}, KeyError, "pageNumber"),
    ({"tables": [{"columnCount": 1, "cells": [], "boundingRegions": [{"pageNumber": 1, "polygon": PAGE_BOX}]}]},
     KeyError, "rowCount"),
    ({"tables": [table([], caption=None)]}, TypeError, None),
    ({"tables": [table([], caption="Table 1")]}, TypeError, None),
    ({"paragraphs": None}, TypeError, None),
    (["not", "a", "mapping"], TypeError, None),
])
def test_missing_and_malformed_members(raw, error, name):
    with pytest.raises(error) as e:
        load(raw)
    if name:
        assert e.value.args[0] == name


# Page 1: H above the table, X and Y inside it, F below it; Z has X's box on page 2.
H = para("H", polygon=box(1, 0.2, 3, 0.4))
X = para("X x", polygon=box(1, 1, 2, 1.5))
Y = para("Y", polygon=box(1, 2, 2, 2.5))
F = para("F", polygon=box(1, 5, 2, 5.5))
Z = para("Z", page=2, polygon=box(1, 1, 2, 1.5))
T = table([{"rowIndex": 0, "columnIndex": 0, "content": "X x"}], rows=1, cols=1, polygon=box(0.5, 0.5, 4, 3))
HALF = para("half", polygon=box(3, 1, 5, 1.5))   # half of it inside T
T2 = table([], rows=1, cols=1, polygon=box(1, 7, 4, 8))  # covers no paragraph


def without_time(records):
    for r in records:
        del r["metadata"]["loaded_datetime"]
    return records


def texts(records):
    return [r["text"] if r["structure"] != "table" else "T" for r in records]


@pytest.mark.parametrize("paragraphs, tables, options, expected", [
    ([H, X, Y, F, Z], [T], {}, ["H", "T", "F", "Z"]),
    ([H, HALF, F], [T], {}, ["H", "T", "half", "F"]),  # T covers nothing wholly: kept below H, its top above half
    ([H, HALF, F], [T], {"is_object_inside_box_threshold": 0.5}, ["H", "T", "F"]),
    ([H, F, Z], [T2], {}, ["H", "F", "T", "Z"]),       # a table covering no paragraph stays on its page
    ([], [T, T2], {}, ["T", "T"]),
    ([], [], {}, []),
])
def test_merge(paragraphs, tables, options, expected):
    out = load({"paragraphs": paragraphs, "tables": tables}, **options)
    assert texts(out) == expected
    for r in out:
        if r["structure"] == "table":  # paragraphs carry no font keys: none is set
            assert not {"font_size", "font_family", "font_color", "links"} & set(r["metadata"])


def test_a_combiner_of_the_callers_own_gets_every_table_and_its_paragraphs():
    calls = []

    def combiner(new_element, duplicates):
        calls.append((new_element.text, [d.text for d in duplicates]))
        new_element.metadata.merged = len(duplicates)
        return new_element

    out = load({"paragraphs": [H, X, Y, F], "tables": [T, T2]}, merge_element_with_duplicates=combiner)
    assert calls == [(pandas.DataFrame([["X x"]]).to_markdown(), ["X x", "Y"]), (pandas.DataFrame([[""]]).to_markdown(), [])]
    assert texts(out) == ["H", "T", "F", "T"]
    assert out[1]["metadata"]["merged"] == 2


def test_info_messages_and_no_service_with_a_ready_result(caplog):
    caplog.set_level(logging.INFO, logger=LOGGER)
    load({"paragraphs": [H, X, Y, F], "tables": [T]})
    assert [r.getMessage() for r in caplog.records if r.name == LOGGER] == [
        "Extracted 4 paragraphs from the document.", "Extracted 1 tables from the document.",
        "Total combined extracted elements: 3 elements."]


def test_empty_result_reports_zero_counts(caplog):
    caplog.set_level(logging.INFO, logger=LOGGER)
    assert load({"modelId": "prebuilt-layout"}) == []
    assert [r.getMessage() for r in caplog.records if r.name == LOGGER] == [
        "Extracted 0 paragraphs from the document.", "Extracted 0 tables from the document.",
        "Total combined extracted elements: 0 elements."]


def test_a_subclass_logs_under_its_own_name(caplog):
    class MyLoader(AzureAIDocumentIntelligenceLoader):
        pass

    caplog.set_level(logging.INFO)
    MyLoader("e", "k").load(SOURCE, raw_output={"paragraphs": [H]})
    assert {r.name for r in caplog.records} == {"MyLoader"}


@pytest.mark.parametrize("original_source, expected", [("scan-17.pdf", "scan-17.pdf"), ("", SOURCE), (None, SOURCE)])
def test_original_source(original_source, expected):
    out = load({"paragraphs": [H, F]}, original_source=original_source)
    assert {r["metadata"]["source"] for r in out} == {expected}


def test_original_source_naming_an_existing_file_becomes_its_base_name(tmp_path):
    path = write_pdf(tmp_path / "kept.pdf")
    assert load({"paragraphs": [H]}, original_source=path)[0]["metadata"]["source"] == "kept.pdf"


def test_extension_guard_runs_also_with_a_ready_result():
    with pytest.raises(UnsupportedFileExtensionError) as e:
        AzureAIDocumentIntelligenceLoader("e", "k").load("notes.txt", raw_output={"paragraphs": [H]})
    assert e.value.message == "File extension 'txt' is not supported for 'Azure AI Document Intelligence Loader'"


def test_a_ready_result_is_not_changed():
    import copy

    raw = {"paragraphs": [H, X], "tables": [T]}
    before = copy.deepcopy(raw)
    out = load(raw)
    out[0]["metadata"]["bounding_regions"][0]["pageNumber"] = 99
    assert raw == before


def test_private_extractors_return_elements():
    loader = AzureAIDocumentIntelligenceLoader("e", "k")
    base = {"source": "s.pdf", "source_type": "pdf", "loaded_datetime": "2026-01-01 00:00:00"}
    paragraphs = loader._extract_paragraphs({"paragraphs": [H, X]}, base)
    tables = loader._extract_tables({"tables": [T]}, base)
    assert all(isinstance(e, Element) for e in paragraphs + tables)
    assert [e.text for e in paragraphs] == ["H", "X x"] and tables[0].structure == "table"
    assert tables[0].metadata.raw_table == [["X x"]]


@pytest.mark.parametrize("raw_output", [None, {}])
def test_an_empty_or_absent_result_calls_the_service(tmp_path, caplog, raw_output):
    service = LayoutService(report_result())
    caplog.set_level(logging.INFO, logger=LOGGER)
    try:
        pdf = write_pdf(tmp_path / "report.pdf")
        kwargs = {} if raw_output is None else {"raw_output": raw_output}
        out = AzureAIDocumentIntelligenceLoader(service.url, KEY).load(source=pdf, **kwargs)
    finally:
        service.close()
    assert service.documents[0][:2] == ("prebuilt-layout", [])
    assert without_time(out) == without_time(load(report_result(), original_source=pdf))
    messages = [r.getMessage() for r in caplog.records if r.name == LOGGER]
    assert messages[:2] == ["Loading document using Azure AI Document Intelligence Raw Loader.",
                            "Raw output loaded successfully."]


def test_failure_of_the_service_leaves_only_the_first_message(tmp_path, caplog):
    service = LayoutService({}, mode="server_error")
    caplog.set_level(logging.INFO, logger=LOGGER)
    try:
        with pytest.raises(RuntimeError):
            AzureAIDocumentIntelligenceLoader(service.url, KEY).load(write_pdf(tmp_path / "a.pdf"))
    finally:
        service.close()
    assert [r.getMessage() for r in caplog.records if r.name == LOGGER] == [
        "Loading document using Azure AI Document Intelligence Raw Loader."]


def spanned(content, rows, cols, span_rows, span_cols, page=1, polygon=(0.5, 0.5, 4, 0.5, 4, 3, 0.5, 3)):
    return table([{"rowIndex": 0, "columnIndex": 0, "rowSpan": span_rows, "columnSpan": span_cols,
                   "content": content}], rows=rows, cols=cols, page=page, polygon=polygon)


@pytest.mark.parametrize("content, span, repeated", [
    ("x" * 1000, (30, 30), True),          # 0.9 MB of repeated text: repeated
    ("y" * 100_000, (100, 100), False),    # 1 GB: stands once
    ("z" * 8000, (100, 100), False),       # 80 MB, just past the bound
])
def test_a_spanned_cell_repeats_its_text_up_to_the_bound(caplog, content, span, repeated):
    caplog.set_level(logging.WARNING, logger=LOGGER)
    [record] = load({"tables": [spanned(content, span[0], span[1], *span)]})
    grid = record["metadata"]["raw_table"]
    assert grid[0][0] == content and len(grid) == span[0] and all(len(r) == span[1] for r in grid)
    slots = [cell for row in grid for cell in row]
    assert slots.count(content) == (span[0] * span[1] if repeated else 1)
    assert slots.count("") == (0 if repeated else span[0] * span[1] - 1)
    assert record["text"].count(content) == slots.count(content)
    warnings = [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING]
    assert len(warnings) == (0 if repeated else 1)
    assert all(w.startswith("table 1 of the analysis result") for w in warnings)


def test_the_repeat_bound_holds_for_the_whole_result(caplog):
    # each table alone repeats 6.3 MB; the eleventh passes 64 MiB and every later one stands once
    caplog.set_level(logging.WARNING, logger=LOGGER)
    cell = "w" * 7000
    records = load({"tables": [spanned(cell, 30, 30, 30, 30, page=p) for p in range(1, 16)]})
    counts = [[c for row in r["metadata"]["raw_table"] for c in row].count(cell) for r in records]
    assert counts == [900] * 10 + [1] * 5
    assert [r.getMessage().split(" of ")[0] for r in caplog.records] == [f"table {n}" for n in range(11, 16)]


def test_a_table_whose_pipe_text_would_be_huge_is_refused():
    # one 100 KB cell once per row: every row padded to it
    cells = [{"rowIndex": r, "columnIndex": 0, "content": "v" * 100_000 if r == 0 else ""} for r in range(1000)]
    with pytest.raises(ValueError, match="pipe text"):
        load({"tables": [table(cells, rows=1000, cols=1)]})


def expected_order(tables, paragraphs):
    """The merge's order written out plainly: each paragraph inside a table (wholly, on its page)
    gives way to the first such table, once; a table that took no place goes on its page after the
    last element whose top edge lies above its own, or first on its page, or before the first
    element of a later page, or at the end. Elements are (name, page, [l, r, b, t])."""
    def inside(o, b):
        return b[0] <= o[0] and o[1] <= b[1] and b[3] <= o[3] and o[2] <= b[2]
    out, placed = [], set()
    for p in paragraphs:
        holder = next((k for k, t in enumerate(tables) if t[1] == p[1] and inside(p[2], t[2])), None)
        if holder is None:
            out.append(p)
        elif holder not in placed:
            placed.add(holder)
            out.append(tables[holder])
    for k, t in enumerate(tables):
        if k in placed:
            continue
        on_page = [r for r, e in enumerate(out) if e[1] == t[1]]
        above = [r for r in on_page if out[r][2][3] < t[2][3]]
        if above:
            pos = above[-1] + 1
        elif on_page:
            pos = on_page[0]
        else:
            pos = next((r for r, e in enumerate(out) if t[1] < e[1]), len(out))
        out.insert(pos, t)
    return [e[0] for e in out]


@pytest.mark.parametrize("seed", range(6))
def test_tables_that_take_no_place_are_placed_by_page_and_top_edge(seed):
    import random
    rng = random.Random(seed)
    pages = [rng.randint(1, 4) for _ in range(40)]
    paragraphs, tables = [], []
    for i, page in enumerate(pages):
        top = rng.randint(0, 60) / 8
        paragraphs.append(("p%d" % i, page, top))
    for k in range(25):
        page, top = rng.randint(1, 5), rng.randint(0, 60) / 8
        tables.append(("t%d" % k, page, top, rng.random() < 0.5))
    raw = {
        "paragraphs": [para(name, page=page, polygon=(1, top + 0.1, 2, top + 0.1, 2, top + 0.2, 1, top + 0.2))
                       for name, page, top in paragraphs],
        "tables": [table([{"rowIndex": 0, "columnIndex": 0, "content": name}], rows=1, cols=1, page=page,
                         polygon=(0.5, top, 4, top, 4, top + (0.5 if wide else 0.05), 0.5, top + (0.5 if wide else 0.05)))
                   for name, page, top, wide in tables],
    }
    records = load(raw)
    names = [r["text"] if r["structure"] != "table" else r["metadata"]["raw_table"][0][0] for r in records]
    boxes = lambda polygon: [round(min(polygon[0], polygon[6]) * 72), round(max(polygon[2], polygon[4]) * 72),
                             round(max(polygon[5], polygon[7]) * 72), round(min(polygon[1], polygon[3]) * 72)]
    plain_tables = [(t["cells"][0]["content"], t["boundingRegions"][0]["pageNumber"],
                     boxes(t["boundingRegions"][0]["polygon"])) for t in raw["tables"]]
    plain_paragraphs = [(p["content"], p["boundingRegions"][0]["pageNumber"], boxes(p["boundingRegions"][0]["polygon"]))
                        for p in raw["paragraphs"]]
    assert names == expected_order(plain_tables, plain_paragraphs)
