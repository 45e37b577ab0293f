"""The block and span loaders (PyMuPDFLoader, PyMuPDFSpanLoader) and their shared helpers."""

import os
import subprocess
import sys

import fitz
import pytest

from orvant import _core
from orvant.loader.exception import UnsupportedFileExtensionError
from orvant.loader.pdf.pymupdf_loader import PyMuPDFLoader
from orvant.loader.pdf.pymupdf_span_loader import PyMuPDFSpanLoader
from orvant.loader.pdf.pymupdf_utils import bbox_to_coordinates, extract_image_element, find_related_link
from orvant.model.element import Element
from orvant.model.element_metadata import ElementMetadata

FIXTURES = os.path.join(os.path.dirname(__file__), "..", "..", "fixtures")
OUT = os.path.join(FIXTURES, "out")


@pytest.fixture(scope="module")
def spans_pdf():
    path = os.path.join(OUT, "spans.pdf")
    if not os.path.exists(path):
        subprocess.run([sys.executable, os.path.join(FIXTURES, "gen_pdf_spans.py"), OUT], check=True)
    return path


@pytest.fixture
def base():
    return ElementMetadata(source="doc.pdf", source_type="pdf", loaded_datetime="2026-01-01 00:00:00")


def link(x0, y0, x1, y1, uri="https://u.example"):
    return {"kind": 2, "from": (x0, y0, x1, y1), "uri": uri}


def span(text, bbox=(0, 0, 10, 10), size=10.0, font="F", color=0):
    return {"text": text, "bbox": bbox, "size": size, "font": font, "color": color}


def block(*lines, bbox=(0, 0, 100, 20)):
    return {"bbox": bbox, "lines": [{"spans": list(spans)} for spans in lines]}


# ------------------------------------------------------------------ find_related_link

@pytest.mark.parametrize("rect, links, expected", [
    ((0, 0, 10, 10), [], None),
    # both shrunk areas meet the text: the earlier wins
    ((0, 0, 10, 10), [link(0, 0, 10, 10, "a"), link(0, 0, 10, 10, "b")], "a"),
    # the link area (0, 0, 100, 100) shrinks to (10, 10, 90, 90): text in its outer tenth on any side,
    # or only touching the shrunk area, does not match; a little further in, it does
    ((0, 0, 10, 100), [link(0, 0, 100, 100)], None),
    ((90, 0, 100, 100), [link(0, 0, 100, 100)], None),
    ((0, 0, 100, 10), [link(0, 0, 100, 100)], None),
    ((0, 90, 100, 100), [link(0, 0, 100, 100)], None),
    ((0, 0, 10.5, 100), [link(0, 0, 100, 100)], "https://u.example"),
    # zero width or zero height never matches
    ((0, 0, 10, 10), [link(5, 0, 5, 10)], None),
    ((0, 0, 10, 10), [link(0, 5, 10, 5)], None),
])
def test_find_related_link(rect, links, expected):
    found = find_related_link(rect, links)
    assert (found["uri"] if found else None) == expected
    assert find_related_link(rect, links) is found  # nothing is used up


@pytest.mark.parametrize("area", [
    pytest.param(lambda *r: fitz.Rect(*r), id="PyMuPDF Rect"),
    pytest.param(lambda *r: tuple(r), id="tuple"),
    pytest.param(lambda *r: [float(x) for x in r], id="list of floats"),
])
@pytest.mark.parametrize("text_rect", [
    pytest.param(lambda *r: fitz.Rect(*r), id="text Rect"),
    pytest.param(lambda *r: list(r), id="text list"),
])
def test_find_related_link_reads_link_records_as_pymupdf_gives_them(area, text_rect):
    # get_links() records hold "from" as a Rect; the shrunk area (10, 10, 90, 90) is what counts
    links = [{"from": area(0, 0, 100, 100), "uri": "u"}, {"from": area(200, 0, 300, 100), "uri": "v"}]
    assert find_related_link(text_rect(220, 20, 240, 40), links) is links[1]
    assert find_related_link(text_rect(0, 0, 10, 100), links) is None
    assert find_related_link(text_rect(0, 0, 10.5, 100), links) is links[0]


def test_find_related_link_without_from_is_a_key_error_when_reached():
    # links before the matching one are read; those after it are never looked at
    assert find_related_link((20, 20, 40, 40), [link(0, 0, 100, 100, "a"), {"uri": "no area"}])["uri"] == "a"
    with pytest.raises(KeyError, match="from"):
        find_related_link((20, 20, 40, 40), [link(500, 500, 600, 600), {"uri": "no area"}])
    with pytest.raises(IndexError):
        find_related_link((20, 20, 40, 40), [{"from": (0, 0, 100), "uri": "short"}])
    with pytest.raises(TypeError):
        find_related_link((20, 20, 40, 40), [{"from": (0, "0", 100, 100), "uri": "not a number"}])


# ------------------------------------------------------------------ images

def test_image_element(base):
    block_ = {"image": b"\x89PNG\x00\xff", "bbox": (10.5, 20.2, 100.5, 80.7)}
    a = extract_image_element(block_, 0, base, 612, 792)
    b = extract_image_element({"image": b"", "bbox": (0, 0, 1, 1)}, 2, base, 612, 792)
    assert a.structure == "image" and a.text == "iVBORwD/"
    assert a.metadata.model_dump() == {
        "source": "doc.pdf", "source_type": "pdf", "loaded_datetime": "2026-01-01 00:00:00",
        "coordinates": [10, 100, 81, 20], "layout_width": 612, "layout_height": 792, "page_number": 1}
    assert b.text == "" and b.metadata.page_number == 3
    assert a.metadata is not b.metadata and a.metadata is not base
    assert list(base.model_dump()) == ["source", "source_type", "loaded_datetime"]


def test_bbox_to_coordinates_offered_here():
    assert bbox_to_coordinates((10.5, 20.2, 100.5, 80.7)) == [10, 100, 81, 20]


# ------------------------------------------------------------------ block text

@pytest.mark.parametrize("lines, text", [
    ([["Hel", "lo"]], "Hello"),
    ([["Hello"], ["World"]], "Hello World"),
    ([["Hello "], ["World"]], "Hello World"),
    ([["Hello"], [" World"]], "Hello World"),
    ([["Hello-"], ["world"]], "Hello- world"),
    ([["Hello"], [""], ["World"]], "Hello World"),
    ([["A"], ["  "], ["B"]], "A  B"),
    ([["  lead"], ["trail  "]], "lead trail"),
    ([["a\u00a0"], ["b"]], "a\u00a0b"),
])
def test_line_joining(base, lines, text):
    blk = block(*[[span(t) for t in line] for line in lines])
    element, pool = PyMuPDFLoader()._extract_text_element(blk, 0, base, 612, 792, [])
    assert element.text == text


def test_blank_block_gives_nothing_but_uses_its_link(base):
    pool = [link(0, 0, 10, 10, "a")]
    blk = block([span("   ")])
    element, out = PyMuPDFLoader()._extract_text_element(blk, 0, base, 612, 792, pool, hyperlink_as_markdown=False)
    assert element is None and out is pool and pool == []


@pytest.mark.parametrize("markdown, text", [(True, "see [docs](U) and more"), (False, "see docs and more")])
def test_links_in_blocks(base, markdown, text):
    internal = {"kind": 1, "from": (0, 0, 10, 10)}
    page_links = [internal, link(0, 0, 10, 10, "U"), link(50, 50, 60, 60, "V")]
    loader = PyMuPDFLoader()
    blk = block([span("see ", bbox=(40, 40, 45, 45)), span("docs"), span(" and more", bbox=(0, 0, 10, 10))])
    page = {"width": 612, "height": 792, "blocks": [blk], "links": page_links}
    [element] = loader._extract_elements_from_page(page, 0, base, hyperlink_as_markdown=markdown)
    # the link covers two spans but links only the first; the page-internal link never attaches
    assert element.text == text
    assert element.metadata.links == ["U"]
    assert len(page_links) == 3  # the page's own list is not the pool
    pool = page_links[1:]
    element2, rest = loader._extract_text_element(blk, 0, base, 612, 792, pool, hyperlink_as_markdown=markdown)
    assert element2.text == text
    assert rest is pool and [l["uri"] for l in pool] == ["V"]


@pytest.mark.parametrize("counts, first, ranking_len", [((4, 4), "A", 2), ((3, 5), "B", 2), ((0, 2), "B", 2)])
def test_style_ranking(base, counts, first, ranking_len):
    blk = block([span("a" * counts[0], font="A", size=10.5, color=255), span("b" * counts[1], font="B", size=11.5)])
    element, _ = PyMuPDFLoader()._extract_text_element(blk, 0, base, 612, 792, [])
    md = element.metadata
    assert md.font_family == first
    styles = {"A": [10, "A", "#0000ff"], "B": [12, "B", "#000000"]}
    assert md.sorted_element_format[0] == styles[first]
    assert (md.font_size, md.font_color) == tuple(styles[first][0::2])
    assert list(md.model_dump())[3:] == ["font_size", "font_family", "font_color", "coordinates", "links",
                                         "layout_width", "layout_height", "page_number", "sorted_element_format"]


def test_update_font_size_frequency_counts_code_points():
    m = {}
    loader = PyMuPDFLoader()
    assert loader._update_font_size_frequency(m, span("", color=0xff0000)) is m
    loader._update_font_size_frequency(m, span("\U0001f600x"))
    assert m == {(10, "F", "#ff0000"): 0, (10, "F", "#000000"): 2}


def test_invalid_block(base):
    page = {"width": 612.0, "height": 792.0, "blocks": [{"bbox": (0, 0, 1, 1), "type": 9}], "links": []}
    with pytest.raises(ValueError, match="^Invalid instance type: .*'type': 9"):
        PyMuPDFLoader()._extract_elements_from_page(page, 0, base)


# ------------------------------------------------------------------ spans

def test_span_elements(base):
    pool = [link(0, 0, 10, 10, "U"), link(0, 0, 10, 10, "W")]
    blk = block([span("", bbox=(0, 0, 10, 10)), span("  ", bbox=(0, 0, 10, 10), color=255)],
                [span("Hel", size=12.4), span("lo", size=10.5)])
    elements, rest = PyMuPDFSpanLoader()._extract_text_elements_per_span(blk, 2, base, 612, 792, pool)
    assert [e.text for e in elements] == ["[](U)", "[  ](W)", "Hel", "lo"]
    assert [e.metadata.links for e in elements] == [["U"], ["W"], [], []]
    assert [e.metadata.font_size for e in elements] == [10, 10, 12, 10]
    assert [e.metadata.font_color for e in elements] == ["#000000", "#0000ff", "#000000", "#000000"]
    assert rest is pool and pool == []
    assert elements[0].metadata.page_number == 3
    assert list(elements[0].metadata.model_dump())[3:] == [
        "font_size", "font_family", "font_color", "coordinates", "links", "layout_width", "layout_height",
        "page_number"]


# ------------------------------------------------------------------ whole documents

def test_block_loader_on_a_document(spans_pdf):
    records = PyMuPDFLoader().load(spans_pdf, loaded_elements=[{"text": "x"}])
    texts = [r["text"] for r in records if r["structure"] != "image"]
    assert texts == ["Red heading", "Plain words then italic words and the [docs](https://example.org/docs) link.",
                     "Go to the second page", "Size ten and a half", "Second page"]
    heading = records[0]["metadata"]
    assert (heading["font_size"], heading["font_family"], heading["font_color"]) == (16, "Helvetica-Bold", "#ff0000")
    assert records[1]["metadata"]["links"] == ["https://example.org/docs"]
    assert records[1]["metadata"]["sorted_element_format"][0] == [11, "Times-Roman", "#000000"]
    assert records[3]["metadata"]["font_size"] == 10  # 10.5 rounds to even
    images = [r for r in records if r["structure"] == "image"]
    assert [r["metadata"]["page_number"] for r in images] == [1, 3]  # the third page has only an image
    assert all(r["text"] and r["metadata"]["layout_width"] == 612 for r in images)
    assert [r["metadata"]["page_number"] for r in records] == sorted(r["metadata"]["page_number"] for r in records)


def test_span_loader_on_a_document(spans_pdf):
    records = PyMuPDFSpanLoader().load(spans_pdf, hyperlink_as_markdown=False)
    texts = [r["text"] for r in records if r["structure"] != "image"]
    assert texts[:7] == ["Red heading", "Plain words then ", "italic words", " and the ", "docs", " link.",
                         "Go to the second page"]
    docs = records[4]["metadata"]
    assert docs["links"] == ["https://example.org/docs"] and docs["font_color"] == "#0000ff"
    assert "sorted_element_format" not in docs


@pytest.mark.parametrize("loader_class", [PyMuPDFLoader, PyMuPDFSpanLoader])
def test_sort_elements_sees_each_page_once(spans_pdf, loader_class):
    seen = []

    def keep_first(elements):
        seen.append([e.metadata.page_number for e in elements])
        assert all(isinstance(e, Element) for e in elements)
        return elements[:1]

    records = loader_class().load(spans_pdf, sort_elements=keep_first)
    assert [pages[0] for pages in seen] == [1, 2, 3] and all(len(set(p)) == 1 for p in seen)
    assert [r["metadata"]["page_number"] for r in records] == [1, 2, 3]


@pytest.mark.parametrize("loader_class, name", [(PyMuPDFLoader, "PyMuPDF Loader"),
                                                (PyMuPDFSpanLoader, "PyMuPDF Span Loader")])
def test_extension_and_source(spans_pdf, tmp_path, loader_class, name):
    with pytest.raises(UnsupportedFileExtensionError) as err:
        loader_class().load("report.txt")
    assert err.value.message == f"File extension 'txt' is not supported for '{name}'"
    upper = tmp_path / "REPORT.PDF"
    upper.write_bytes(open(spans_pdf, "rb").read())
    records = loader_class().load(str(upper), original_source="")
    assert records[0]["metadata"]["source"] == "REPORT.PDF"
    records = loader_class().load(str(upper), original_source="https://x.example/r.pdf")
    assert records[0]["metadata"]["source"] == "https://x.example/r.pdf"


@pytest.mark.parametrize("loader_class", [PyMuPDFLoader, PyMuPDFSpanLoader])
@pytest.mark.parametrize("name, error", [("missing.pdf", FileNotFoundError),
                                         ("pdf_damaged.pdf", _core.platform.pdf.DamagedPDFError),
                                         ("pdf_encrypted.pdf", _core.platform.pdf.PDFPasswordError)])
def test_unreadable_files(loader_class, name, error):
    path = os.path.join(OUT, name)
    if name != "missing.pdf":
        assert os.path.exists(path), "run tests/fixtures/generate first"
    with pytest.raises(error):
        loader_class().load(path)
