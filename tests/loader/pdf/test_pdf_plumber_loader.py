import importlib.util
import os
import shutil
import subprocess
import sys

import pytest

from orvant import _core
from orvant.loader.exception.unsupported_file_extension_error import UnsupportedFileExtensionError
from orvant.loader.pdf.pdf_miner_loader import PDFMinerLoader
from orvant.loader.pdf.pdf_plumber_loader import PDFPlumberLoader
from orvant.loader.pipeline_loader import PipelineLoader

_FIXTURES = os.path.join(os.path.dirname(__file__), "..", "..", "fixtures")
_OUT = os.path.abspath(os.path.join(_FIXTURES, "out"))
_spec = importlib.util.spec_from_file_location("gen_pdf_tables", os.path.join(_FIXTURES, "gen_pdf_tables.py"))
gen = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(gen)
T = gen.TABLES


@pytest.fixture(scope="session")
def tables_dir():
    if not all(os.path.exists(os.path.join(_OUT, name)) for name in gen.FIXTURES):
        subprocess.run([sys.executable, os.path.join(_FIXTURES, "gen_pdf_tables.py"), _OUT], check=True)
    return _OUT


def rows(table):
    return [[cell or "" for cell in row] for row in table]


def markdown(raw):
    return _core.utils.render_markdown(raw, True, False)


@pytest.mark.parametrize("name, expected", [
    ("tables_thin_lines.pdf", [(1, T["thin"])]),
    ("tables_rect_rules.pdf", [(1, T["rules"])]),  # filled backgrounds are no edges
    ("tables_filled_only.pdf", []),
    ("tables_spanning.pdf", [(1, rows(T["span_header"]))]),
    ("tables_two.pdf", [(1, T["right"]), (1, T["left"])]),  # top first
    ("tables_page_break.pdf", [(1, T["break_1"]), (2, T["break_2"])]),
    ("tables_stream.pdf", []),
    ("tables_two_columns.pdf", []),
])
def test_every_cell_of_every_fixture_table(tables_dir, name, expected):
    out = PDFPlumberLoader().load(os.path.join(tables_dir, name))
    got = [(r["metadata"]["page_number"], r["metadata"]["raw_table"]) for r in out]
    assert got == expected
    for r in out:
        assert r["structure"] == "table"
        assert r["text"] == markdown(r["metadata"]["raw_table"])


def test_table_record_shape(tables_dir):
    [r] = PDFPlumberLoader().load(os.path.join(tables_dir, "tables_thin_lines.pdf"))
    meta = r["metadata"]
    assert list(r) == ["text", "structure", "metadata"]
    assert list(meta) == ["source", "source_type", "loaded_datetime", "coordinates", "layout_width",
                          "layout_height", "page_number", "raw_table"]
    assert meta["source"] == "tables_thin_lines.pdf" and meta["source_type"] == "pdf"
    # Drawn from (72, 100) to (72 + 260, 100 + 3 * 20) with 0.5-point lines.
    assert meta["coordinates"] == [72, 332, 160, 100]
    assert (meta["layout_width"], meta["layout_height"]) == (612, 792)


def test_extension_guard(tables_dir, tmp_path):
    upper = tmp_path / "THIN.PDF"
    shutil.copy(os.path.join(tables_dir, "tables_thin_lines.pdf"), upper)
    assert len(PDFPlumberLoader().load(str(upper))) == 1
    with pytest.raises(UnsupportedFileExtensionError) as e:
        PDFPlumberLoader().load(str(upper) + ".txt")
    assert str(e.value) == "File extension 'txt' is not supported for 'PDF Plumber Loader'"


@pytest.mark.parametrize("option, recorded", [("", "tables_thin_lines.pdf"), (None, "tables_thin_lines.pdf"),
                                              ("report 2024", "report 2024")])
def test_original_source(tables_dir, option, recorded):
    [r] = PDFPlumberLoader().load(os.path.join(tables_dir, "tables_thin_lines.pdf"), original_source=option)
    assert r["metadata"]["source"] == recorded


def test_missing_and_damaged_files(tmp_path):
    with pytest.raises(FileNotFoundError):
        PDFPlumberLoader().load(str(tmp_path / "absent.pdf"))
    bad = tmp_path / "bad.pdf"
    bad.write_bytes(b"not a pdf at all")
    with pytest.raises(Exception):
        PDFPlumberLoader().load(str(bad))


@pytest.mark.parametrize("obj, kept", [
    ({"object_type": "rect", "width": 0.5, "height": 300}, True),
    ({"object_type": "rect", "width": 300, "height": 0.99}, True),
    ({"object_type": "rect", "width": 1, "height": 1}, False),
    ({"object_type": "rect", "width": 1, "height": 0.999}, True),
    ({"object_type": "line", "width": 300, "height": 300}, True),
    ({"object_type": "char", "width": 5, "height": 10}, True),
])
def test_reject_2d_rects(obj, kept):
    assert PDFPlumberLoader()._reject_2d_rects(obj) is kept


def test_filter_table_cleans_trims_and_keeps_pairs():
    grids = [[["a", "b", ""], ["c", None, None]], [[None, " "], ["", None]], [["x\ny", " pad ", "r\r\nn"]]]
    kept, tables = PDFPlumberLoader()._filter_table(grids, ["t0", "t1", "t2"])
    assert kept == [[["a", "b"], ["c", ""]], [["x y", " pad ", "r\r n"]]]
    assert tables == ["t0", "t2"]


@pytest.mark.parametrize("use_pipeline, name", [(True, "tables_pipeline.pdf"), (False, "tables_pipeline.pdf"),
                                                (False, "tables_cropped.pdf")])
def test_pipeline_table_replaces_the_text_inside_it(tables_dir, use_pipeline, name):
    path = os.path.join(tables_dir, name)
    text = PDFMinerLoader().load(path)
    if use_pipeline:
        pipeline = PipelineLoader()
        pipeline.add_loader(PDFMinerLoader())
        pipeline.add_loader(PDFPlumberLoader())
        out = pipeline.load(path)
    else:
        out = PDFPlumberLoader().load(path, loaded_elements=text)
    tables = [r for r in out if r["structure"] == "table"]
    assert len(tables) == 1 and tables[0]["metadata"]["raw_table"] == T["thin"]
    left, right, bottom, top = tables[0]["metadata"]["coordinates"]

    def inside(r):
        l, ri, b, t = r["metadata"]["coordinates"]
        return l >= left and ri <= right and b <= bottom and t >= top

    def undated(records):  # the pipeline loads the file again, maybe in a later second
        return [{**r, "metadata": {k: v for k, v in r["metadata"].items() if k != "loaded_datetime"}}
                for r in records]

    outside = [r for r in text if not inside(r)]
    assert any(inside(r) for r in text)
    assert undated(r for r in out if r["structure"] != "table") == undated(outside)
    # The table stands where its first text box stood.
    first_inside = next(i for i, r in enumerate(text) if inside(r))
    assert out.index(tables[0]) == first_inside
