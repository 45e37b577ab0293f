import os

import pytest

from orvant.loader.exception.unsupported_file_extension_error import UnsupportedFileExtensionError
from orvant.loader.loader_utils import create_base_element_metadata
from orvant.loader.pdf.pdf_miner_loader import PDFMinerLoader
from orvant.loader.pdf.tabula_loader import TabulaLoader, empty_json_pattern

# The fixture folder and the known tables are shared with the ruled-table loader's tests.
from test_pdf_plumber_loader import T, rows, tables_dir  # noqa: E402,F401


@pytest.mark.parametrize("name, expected", [
    ("tables_thin_lines.pdf", [(1, T["thin"])]),
    ("tables_rect_rules.pdf", [(1, T["rules"])]),
    ("tables_spanning.pdf", [(1, rows(T["span_header"]))]),
    ("tables_two.pdf", [(1, T["right"]), (1, T["left"])]),
    ("tables_page_break.pdf", [(1, T["break_1"]), (2, T["break_2"])]),
    # Without rules: columns from text alignment, empty positions kept in their columns.
    ("tables_stream.pdf", [(1, T["stream"])]),
    ("tables_filled_only.pdf", [(1, T["thin"])]),
    ("tables_two_columns.pdf", []),
])
def test_every_cell_of_every_fixture_table(tables_dir, name, expected):
    out = TabulaLoader().load(os.path.join(tables_dir, name))
    assert [(r["metadata"]["page_number"], r["metadata"]["raw_table"]) for r in out] == expected
    for r in out:
        assert r["structure"] == "table"
        assert list(r["metadata"]) == ["source", "source_type", "loaded_datetime", "coordinates", "page_number",
                                       "raw_table"]


def cell(text, top=1.0):
    return {"top": top, "left": 1.0, "width": 5.0, "height": 5.0, "text": text}


PLACEHOLDER = {"top": 0.0, "left": 0.0, "width": 0.0, "height": 0.0, "text": ""}


def json_table(data, method="stream", left=36.4, right=560.5, bottom=700.5, top=100.2):
    return {"extraction_method": method, "top": top, "left": left, "right": right, "bottom": bottom, "data": data}


@pytest.mark.parametrize("method", ["stream", "lattice"])
def test_placeholders_stay_in_their_columns(method):
    data = [[cell("A"), PLACEHOLDER, cell("C")], [cell("D"), cell("E"), cell("F")], [PLACEHOLDER, cell("G")],
            [PLACEHOLDER, PLACEHOLDER]]
    base = create_base_element_metadata("x.pdf", "pdf")
    [element] = TabulaLoader()._extract_table_elements([json_table(data, method)], base, 3)
    meta = element.metadata
    assert meta.raw_table == [["A", "", "C"], ["D", "E", "F"], ["", "G", ""]]
    assert meta.coordinates == [36, 560, 700, 100]
    assert meta.page_number == 3
    assert not hasattr(meta, "layout_width")


def test_tables_without_text_give_no_element_and_bad_tables_fail():
    base = create_base_element_metadata("x.pdf", "pdf")
    loader = TabulaLoader()
    assert loader._extract_table_elements(
        [json_table([[PLACEHOLDER]]), json_table([[cell(" "), cell("")]], "lattice")], base, 1) == []
    assert loader._dict_to_table(json_table([[cell(" a "), PLACEHOLDER]])) == [[" a ", ""]]
    bad = json_table([[cell("a")]])
    del bad["bottom"]
    with pytest.raises(KeyError) as info:
        loader._extract_table_elements([bad], base, 1)
    assert info.value.args == ("bottom",)  # as a mapping lookup names it
    with pytest.raises(KeyError) as info:
        loader._dict_to_table({"data": [[{"top": 0}]]})
    assert info.value.args == ("text",)
    assert empty_json_pattern == '{"top": 0.0, "left": 0.0, "width": 0.0, "height": 0.0, "text": ""}'


@pytest.mark.parametrize("text", [5, None, 1.5, ["a"]])
def test_a_cell_text_that_is_not_a_string_is_a_type_error(text):
    base = create_base_element_metadata("x.pdf", "pdf")
    with pytest.raises(TypeError):
        TabulaLoader()._extract_table_elements([json_table([[cell("a"), cell(text)]], "lattice")], base, 1)


@pytest.mark.parametrize("name", ["pdf_rotated.pdf", "pdf_report.pdf", "pdf_words.pdf"])
def test_no_table_invented_in_plain_text(pdf_dir, name):
    assert TabulaLoader().load(os.path.join(pdf_dir, name)) == []


def test_extension_guard():
    with pytest.raises(UnsupportedFileExtensionError) as e:
        TabulaLoader().load("tables.docx")
    assert str(e.value) == "File extension 'docx' is not supported for 'Tabula Loader'"


def test_pipeline_stream_table_replaces_the_text_inside_it(tables_dir):
    path = os.path.join(tables_dir, "tables_stream.pdf")
    text = PDFMinerLoader().load(path)
    out = TabulaLoader().load(path, loaded_elements=text)
    [table] = [r for r in out if r["structure"] == "table"]
    left, right, bottom, top = table["metadata"]["coordinates"]

    def inside(r):
        l, ri, b, t = r["metadata"]["coordinates"]
        return l >= left and ri <= right and b <= bottom and t >= top

    texts = [r["text"] for r in out if r["structure"] != "table"]
    assert texts == [r["text"] for r in text if not inside(r)]
    assert "Population of some countries (millions)" in texts
    assert "Figures are rounded to the nearest million." in texts
