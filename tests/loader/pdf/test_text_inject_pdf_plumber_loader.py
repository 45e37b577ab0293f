import os
from decimal import Decimal

import numpy
import pytest

from orvant.loader.exception.unsupported_file_extension_error import UnsupportedFileExtensionError
from orvant.loader.pdf.pdf_loader_utils import merge_loaded_elements_by_coordinates
from orvant.loader.pdf.pdf_miner_loader import PDFMinerLoader
from orvant.loader.pdf.text_inject_pdf_plumber_loader import TextInjectPDFPlumberLoader
from orvant.model.element import Element

# The fixture folder and the known tables are shared with the ruled-table loader's tests.
from test_pdf_plumber_loader import T, markdown, rows, tables_dir  # noqa: E402,F401


@pytest.mark.parametrize("name, expected", [
    ("tables_thin_lines.pdf", [(1, T["thin"])]),
    ("tables_rect_rules.pdf", [(1, T["rules"])]),
    ("tables_spanning.pdf", [(1, rows(T["span_header"]))]),
    ("tables_two.pdf", [(1, T["right"]), (1, T["left"])]),
    ("tables_page_break.pdf", [(1, T["break_1"]), (2, T["break_2"])]),
    # Every rectangle gives edges here: filled cell backgrounds alone make a grid.
    ("tables_filled_only.pdf", [(1, T["thin"])]),
    # A word across a rule goes to the cell it overlaps most instead of being lost.
    ("tables_crossing.pdf", [(1, [["Key", "Value"], ["k1 wide", "v1"]])]),
    ("tables_stream.pdf", []),
    ("tables_two_columns.pdf", []),
])
def test_every_cell_of_every_fixture_table(tables_dir, name, expected):
    out = TextInjectPDFPlumberLoader().load(os.path.join(tables_dir, name))
    assert [(r["metadata"]["page_number"], r["metadata"]["raw_table"]) for r in out] == expected
    for r in out:
        assert list(r["metadata"]) == ["source", "source_type", "loaded_datetime", "coordinates", "layout_width",
                                       "layout_height", "page_number", "raw_table"]


class _Size(int):
    pass


# All words of the one-table fixture are 10 points. A threshold below that places no word, and the
# table the finder reports stays with every cell empty (its rows trim to none). A threshold is read
# as the host compares numbers: a bool, Decimal and numpy's scalars as the numbers they stand for.
@pytest.mark.parametrize("threshold, expected", [
    (None, [T["thin"]]),
    (0, [[]]),
    (7, [[]]),
    (9, [[]]),
    (10, [T["thin"]]),
    (10.5, [T["thin"]]),
    (True, [[]]),
    (_Size(10), [T["thin"]]),
    (Decimal("10"), [T["thin"]]),
    (Decimal("9.5"), [[]]),
    (numpy.int64(10), [T["thin"]]),
    (numpy.float32(9.5), [[]]),
    (numpy.bool_(True), [[]]),
    (numpy.bool_(False), [[]]),
    # No size is at most NaN: no word is placed.
    (float("nan"), [[]]),
    (-float("nan"), [[]]),
    (numpy.float64("nan"), [[]]),
    (numpy.float32("nan"), [[]]),
])
def test_font_size_threshold(tables_dir, threshold, expected):
    out = TextInjectPDFPlumberLoader().load(os.path.join(tables_dir, "tables_thin_lines.pdf"),
                                            font_size_threshold=threshold)
    assert [r["metadata"]["raw_table"] for r in out] == expected
    assert [r["structure"] for r in out] == ["table"]
    assert out[0]["text"] == markdown(expected[0])


@pytest.mark.parametrize("threshold", ["10", [10], {"size": 10}, complex(10, 0)])
def test_threshold_that_is_no_number_fails(tables_dir, threshold):
    with pytest.raises(TypeError):
        TextInjectPDFPlumberLoader().load(os.path.join(tables_dir, "tables_thin_lines.pdf"),
                                          font_size_threshold=threshold)


def words(*sizes):
    return Element.from_list_dict([
        {"text": "w", "structure": "uncategorized",
         "metadata": {"source": "s", "source_type": "pdf", "loaded_datetime": "d",
                      **({} if size is None else {"font_size": size})}} for size in sizes])


def test_private_steps():
    loader = TextInjectPDFPlumberLoader()
    assert loader._get_paragraph_font_size(words(12, 10, 10, 12)) == 12  # first seen wins a tie
    assert loader._get_paragraph_font_size(words()) == 0
    assert [getattr(w.metadata, "font_size", 0) for w in loader._filter_outlier_elements(words(8, 20, None, 10), 10)] \
        == [8, 0, 10]
    assert loader._get_coordinates_from_bbox((72.5, 100.4, 300.5, 200.6)) == [72, 300, 201, 100]
    box = [10, 50, 40, 20]
    assert loader._is_element_inside_box([10, 50, 40, 20], box)  # touching counts
    assert not loader._is_element_inside_box([9, 20, 30, 25], box)


def test_extension_guard():
    with pytest.raises(UnsupportedFileExtensionError) as e:
        TextInjectPDFPlumberLoader().load("a.pdf.txt")
    assert str(e.value) == "File extension 'txt' is not supported for 'Text Inject PDF Plumber Loader'"


def test_pipeline_table_replaces_the_text_inside_it(tables_dir):
    path = os.path.join(tables_dir, "tables_pipeline.pdf")
    text = PDFMinerLoader().load(path)
    out = TextInjectPDFPlumberLoader().load(path, loaded_elements=text)
    [table] = [r for r in out if r["structure"] == "table"]
    assert table["metadata"]["raw_table"] == T["thin"]
    others = [r["text"] for r in out if r["structure"] != "table"]
    assert "Annual figures" in others and "Prices include tax." in others
    assert not any("Apple" in t for t in others)


RULES = "tables_rect_rules.pdf"  # one table on page 1 over its 8 words, all 10 points


def texts_and_tables(out):
    return [r["text"] for r in out if r["structure"] != "table"], [r["metadata"]["raw_table"] for r in out
                                                                     if r["structure"] == "table"]


# Merged into the text loader's records, a table whose cells stay empty (every word over the
# threshold) is left out and every word stays in the text records; a table that takes the words
# takes their place. The core merge and the merge of Element objects agree.
@pytest.mark.parametrize("threshold, tables", [
    (0, []),
    (7, []),
    (float("nan"), []),
    (None, [T["rules"]]),
    (10, [T["rules"]]),
])
def test_table_that_takes_no_words_leaves_the_text(tables_dir, threshold, tables):
    path = os.path.join(tables_dir, RULES)
    text = PDFMinerLoader().load(path)
    words = sorted(w for r in text for w in r["text"].split())
    assert words == sorted(w for row in T["rules"] for w in row)
    assert len(TextInjectPDFPlumberLoader().load(path, font_size_threshold=threshold)) == 1  # always returned
    out = TextInjectPDFPlumberLoader().load(path, loaded_elements=text, font_size_threshold=threshold)
    by_elements = Element.to_list_dict(merge_loaded_elements_by_coordinates(
        Element.from_list_dict(TextInjectPDFPlumberLoader().load(path, font_size_threshold=threshold)),
        Element.from_list_dict(text)))
    for merged in (out, by_elements):
        kept, got_tables = texts_and_tables(merged)
        assert got_tables == tables
        if tables:
            assert kept == []
        else:
            assert kept == [r["text"] for r in text]
