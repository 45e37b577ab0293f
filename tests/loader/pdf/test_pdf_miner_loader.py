import os
import shutil

import pytest

from orvant import _core
from orvant.loader.exception import UnsupportedFileExtensionError
from orvant.loader.pdf.pdf_miner_loader import PDFMinerLoader
from orvant.loader.pdf.pdf_miner_word_loader import PDFMinerWordLoader

KEYS = ["source", "source_type", "loaded_datetime", "font_size", "font_family", "coordinates",
        "layout_width", "layout_height", "page_number", "sorted_element_format"]


def load(pdf_dir, name, loader=PDFMinerLoader, **kw):
    return loader().load(os.path.join(pdf_dir, name), **kw)


def texts(records):
    return [r["text"] for r in records]


def test_record_shape_and_metadata(pdf_dir):
    recs = load(pdf_dir, "pdf_fonts.pdf")
    first = recs[0]
    assert list(first) == ["text", "structure", "metadata"]
    assert first["structure"] == "uncategorized"
    meta = first["metadata"]
    assert list(meta) == KEYS
    assert meta["source"] == "pdf_fonts.pdf"
    assert meta["source_type"] == "pdf"
    assert first["text"] == "Document Title"
    assert (meta["font_size"], meta["font_family"]) == (18, "Helvetica-Bold")
    assert meta["sorted_element_format"] == [(18, "Helvetica-Bold")]
    assert (meta["layout_width"], meta["layout_height"], meta["page_number"]) == (612, 792, 1)
    left, right, bottom, top = meta["coordinates"]
    # drawn at 72 pt from the left, its baseline 720 pt up a 792 pt page: the box's top lies one
    # ascent (about 14 pt at 18 pt) above the baseline, measured from the top of the page
    assert left == 72 and bottom > top and top in (58, 59)
    assert len({r["metadata"]["loaded_datetime"] for r in recs}) == 1


def test_text_is_normalised_and_styles_ranked(pdf_dir):
    recs = load(pdf_dir, "pdf_fonts.pdf")
    para = next(r for r in recs if r["text"].startswith("Retrieval"))
    assert "\n" not in para["text"] and "  " not in para["text"]
    assert para["text"].endswith("into one box.")
    mono = next(r for r in recs if r["text"].startswith("mono"))
    # Two drawn spaces become one.
    assert mono["text"] == "mono spaced text with two spaces"
    # Five characters in each of two styles: the first seen leads.
    mixed = next(r for r in recs if r["text"] == "AAAAABBBBB")
    assert mixed["metadata"]["sorted_element_format"] == [(10, "Helvetica"), (12, "Times-Bold")]
    assert mixed["metadata"]["font_size"] == 10


def test_reading_order_columns_header_footer_and_blank_page(pdf_dir):
    recs = load(pdf_dir, "pdf_report.pdf")
    t = texts(recs)
    assert t[0] == "Quarterly report - internal"
    assert t[1] == "Results of the quarter"
    # Level tops: the left column's box comes before the right column's.
    lefts = [r["metadata"]["coordinates"][0] for r in recs[2:4]]
    assert lefts == [72, 320]
    assert t.index("1 The figures are unaudited.") < t.index("Page 1")
    pages = [r["metadata"]["page_number"] for r in recs]
    assert 2 not in pages and pages[-1] == 3
    tops = [r["metadata"]["coordinates"][3] for r in recs if r["metadata"]["page_number"] == 1]
    assert tops == sorted(tops)


def test_text_above_the_top_edge_and_in_figures(pdf_dir):
    recs = load(pdf_dir, "pdf_above_top.pdf")
    assert texts(recs) == ["Cut off at the top", "Normal text"]  # the figure's text is not a box
    top = recs[0]["metadata"]["coordinates"][3]
    assert top > 0  # mirrored below the edge, never negative


def test_rotated_page_is_measured_as_displayed(pdf_dir):
    recs = load(pdf_dir, "pdf_rotated.pdf")
    assert recs[0]["text"] == "Upright page text."
    assert (recs[0]["metadata"]["layout_width"], recs[0]["metadata"]["layout_height"]) == (595, 842)
    # The second page's media box is landscape and turned by 90 degrees: portrait as displayed,
    # its text running down the page one character per line.
    rotated = [r for r in recs if r["metadata"]["page_number"] == 2]
    assert rotated and all((r["metadata"]["layout_width"], r["metadata"]["layout_height"]) == (595, 842)
                           for r in rotated)
    assert "R" in [r["text"] for r in rotated]


def test_no_text_gives_no_records_and_loaded_elements_are_ignored(pdf_dir):
    assert load(pdf_dir, "pdf_empty.pdf") == []
    earlier = [{"text": "x", "structure": "uncategorized", "metadata": {}}]
    recs = PDFMinerLoader().load(os.path.join(pdf_dir, "pdf_words.pdf"), loaded_elements=earlier)
    assert earlier[0] not in recs


@pytest.mark.parametrize("option, expected", [
    ("original.pdf", "original.pdf"),
    ("", "pdf_words.pdf"),
    (None, "pdf_words.pdf"),
])
def test_original_source(pdf_dir, option, expected):
    for loader in (PDFMinerLoader, PDFMinerWordLoader):
        recs = load(pdf_dir, "pdf_words.pdf", loader, original_source=option)
        assert {r["metadata"]["source"] for r in recs} == {expected}


@pytest.mark.parametrize("loader, name", [(PDFMinerLoader, "PDF Miner Loader"),
                                          (PDFMinerWordLoader, "PDF Miner Word Loader")])
def test_extension_guard(pdf_dir, tmp_path, loader, name):
    upper = tmp_path / "DOC.PDF"
    shutil.copy(os.path.join(pdf_dir, "pdf_words.pdf"), upper)
    assert loader().load(str(upper))
    with pytest.raises(UnsupportedFileExtensionError) as err:
        loader().load(str(tmp_path / "missing.pdf.bak"))
    assert name in str(err.value)


@pytest.mark.parametrize("loader", [PDFMinerLoader, PDFMinerWordLoader])
@pytest.mark.parametrize("name, error", [
    ("does_not_exist.pdf", FileNotFoundError),
    ("pdf_damaged.pdf", _core.platform.pdf.DamagedPDFError),
    ("pdf_encrypted.pdf", _core.platform.pdf.PDFPasswordError),
])
def test_unreadable_files_raise_clear_errors(pdf_dir, loader, name, error):
    with pytest.raises(error):
        load(pdf_dir, name, loader)


@pytest.mark.parametrize("loader", [PDFMinerLoader, PDFMinerWordLoader])
def test_truncated_file_reads_what_is_there(pdf_dir, loader):
    # The first third of the report: the start of page 1 survives, nothing else does.
    def seen(name):
        return [(r["text"], r["metadata"]["page_number"]) for r in load(pdf_dir, name, loader)]

    cut, whole = seen("pdf_truncated.pdf"), seen("pdf_report.pdf")
    assert cut and cut[0] == whole[0] == ("Quarterly" if loader is PDFMinerWordLoader else "Quarterly report - internal", 1)
    rest = iter(whole)
    assert all(record in rest for record in cut)  # records of the whole file, in its order
