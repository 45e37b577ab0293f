"""Loaders chained on cropped and rotated pages, and two table loaders in one chain: every table
and every line of text comes out exactly once, each loader measuring boxes as its peer does."""

import collections
import importlib.util
import os
import subprocess
import sys

import fitz
import pytest
from pdfminer.high_level import extract_pages
from pdfminer.layout import LTCurve, LTTextContainer

from orvant.chunker.structured_element import StructuredElementChunker
from orvant.loader.pdf import pdf_loader_utils
from orvant.loader.pdf.pdf_miner_loader import PDFMinerLoader
from orvant.loader.pdf.pdf_plumber_loader import PDFPlumberLoader
from orvant.loader.pdf.pymupdf_loader import PyMuPDFLoader
from orvant.loader.pdf.pymupdf_span_loader import PyMuPDFSpanLoader
from orvant.loader.pdf.pymupdf_utils import bbox_to_coordinates
from orvant.loader.pdf.tabula_loader import TabulaLoader
from orvant.loader.pdf.text_inject_pdf_plumber_loader import TextInjectPDFPlumberLoader
from orvant.loader.pipeline_loader import PipelineLoader
from orvant.model.element import Element
from orvant.parser.document.pdf_parser import PDFParser

_FIXTURES = os.path.join(os.path.dirname(__file__), "..", "..", "fixtures")
_OUT = os.path.abspath(os.path.join(_FIXTURES, "out"))


def _generator(name):
    spec = importlib.util.spec_from_file_location(name, os.path.join(_FIXTURES, name + ".py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


frames = _generator("gen_pdf_frames")
tables = _generator("gen_pdf_tables")


@pytest.fixture(scope="module")
def frames_pdf():
    path = os.path.join(_OUT, "pdf_frames.pdf")
    if not os.path.exists(path):
        subprocess.run([sys.executable, os.path.join(_FIXTURES, "gen_pdf_frames.py"), _OUT], check=True)
    return path


@pytest.fixture(scope="module")
def pipeline_pdf():
    path = os.path.join(_OUT, "tables_pipeline.pdf")
    if not os.path.exists(path):
        subprocess.run([sys.executable, os.path.join(_FIXTURES, "gen_pdf_tables.py"), _OUT], check=True)
    return path


def chain(*loaders):
    pipeline = PipelineLoader()
    for loader in loaders:
        pipeline.add_loader(loader())
    return pipeline


def by_page(records):
    pages = collections.defaultdict(list)
    for r in records:
        pages[r["metadata"]["page_number"]].append(r)
    return pages


def letters(texts):
    return collections.Counter(ch for t in texts for ch in t if not ch.isspace())


# ---------------------------------------------------------------- each loader as its peer measures


@pytest.mark.parametrize("loader, per_span", [(PyMuPDFLoader, False), (PyMuPDFSpanLoader, True)])
def test_pymupdf_loaders_measure_boxes_as_pymupdf(frames_pdf, loader, per_span):
    records = [r for r in loader().load(frames_pdf) if r["structure"] == "uncategorized"]
    expected = []
    for page in fitz.open(frames_pdf):
        for block in page.get_text("dict")["blocks"]:
            if "lines" not in block:
                continue
            if per_span:
                expected += [(page.number + 1, bbox_to_coordinates(s["bbox"]))
                             for line in block["lines"] for s in line["spans"]]
            elif "".join(s["text"] for line in block["lines"] for s in line["spans"]).strip():
                expected.append((page.number + 1, bbox_to_coordinates(block["bbox"])))
    assert [(r["metadata"]["page_number"], r["metadata"]["coordinates"]) for r in records] == expected
    sizes = {p.number + 1: [round(p.rect.width), round(p.rect.height)] for p in fitz.open(frames_pdf)}
    for r in records:
        assert [r["metadata"]["layout_width"], r["metadata"]["layout_height"]] == sizes[r["metadata"]["page_number"]]


def test_pymupdf_records_of_other_frames_say_so(frames_pdf):
    """Only pages whose text PyMuPDF measures otherwise than pdfminer carry the frame."""
    other = {n for n, (crop, rotation) in enumerate(frames.PAGES, start=1) if crop or rotation}
    for loader in (PyMuPDFLoader, PyMuPDFSpanLoader):
        for page, records in by_page(loader().load(frames_pdf)).items():
            assert {"page_frame" in r["metadata"] for r in records} == {page in other}, (loader, page)


def test_pdfminer_loader_measures_boxes_as_pdfminer(frames_pdf):
    expected = collections.Counter()
    for number, layout in enumerate(extract_pages(frames_pdf), start=1):
        height = layout.bbox[3] - layout.bbox[1]
        for o in layout:
            if isinstance(o, LTTextContainer) and o.get_text().strip():
                expected[(number, round(o.x0), round(o.x1), round(abs(height - o.y0)), round(abs(height - o.y1)))] += 1
    got = collections.Counter((r["metadata"]["page_number"], *r["metadata"]["coordinates"])
                              for r in PDFMinerLoader().load(frames_pdf))
    assert got == expected


def _rules_box(page_layout):
    """The box of a page's drawn rules as pdfminer measures it, from the top of its turned page."""
    height = page_layout.bbox[3]
    rules = [o for o in page_layout if isinstance(o, LTCurve)]
    return [min(o.x0 for o in rules), max(o.x1 for o in rules), height - min(o.y0 for o in rules),
            height - max(o.y1 for o in rules)]


@pytest.mark.parametrize("loader", [PDFPlumberLoader, TabulaLoader, TextInjectPDFPlumberLoader])
def test_table_loaders_measure_boxes_as_pdfminer(frames_pdf, loader):
    got = {r["metadata"]["page_number"]: r["metadata"]["coordinates"] for r in loader().load(frames_pdf)}
    for number, layout in enumerate(extract_pages(frames_pdf), start=1):
        box = _rules_box(layout)
        assert number in got, number
        assert all(abs(a - b) <= 1 for a, b in zip(got[number], box)), (number, got[number], box)


# ---------------------------------------------------------------- chains


TEXT_LOADERS = [PDFMinerLoader, PyMuPDFLoader, PyMuPDFSpanLoader]
TABLE_CHAINS = [(PDFPlumberLoader,), (TabulaLoader,), (TextInjectPDFPlumberLoader,), (PDFPlumberLoader, TabulaLoader),
                (TabulaLoader, PDFPlumberLoader), (PDFPlumberLoader, TextInjectPDFPlumberLoader)]


@pytest.mark.parametrize("table_loaders", TABLE_CHAINS, ids=lambda c: "+".join(l.__name__ for l in c))
@pytest.mark.parametrize("text_loader", TEXT_LOADERS, ids=lambda l: l.__name__)
def test_every_table_and_line_once_on_cropped_and_rotated_pages(frames_pdf, text_loader, table_loaders):
    pages = by_page(chain(text_loader, *table_loaders).load(frames_pdf))
    assert sorted(pages) == list(range(1, len(frames.PAGES) + 1))
    for number, records in pages.items():
        found = [r for r in records if r["structure"] == "table"]
        assert len(found) == 1, (number, len(found))
        texts = [r["text"] for r in records if r["structure"] == "uncategorized"]
        # each line exactly once, and no cell text left beside the table
        expected = letters([frames.TITLE % number, *frames.LINES, frames.BELOW % number])
        assert letters(texts) == expected, (number, letters(texts) - expected, expected - letters(texts))
        if text_loader is not PDFMinerLoader:  # pdfminer reads turned text letter by letter
            order = [r["text"] for r in records]
            at = order.index(found[0]["text"])
            assert any(frames.LINES[-1] in t for t in order[:at]), number
            assert any(frames.BELOW % number in t for t in order[at + 1:]), number


@pytest.mark.parametrize("table_loader", [PDFPlumberLoader, TabulaLoader, TextInjectPDFPlumberLoader])
@pytest.mark.parametrize("text_loader", [PyMuPDFLoader, PyMuPDFSpanLoader])
def test_the_element_merge_maps_frames_as_the_loaders_do(frames_pdf, text_loader, table_loader):
    earlier = text_loader().load(frames_pdf)
    merged = pdf_loader_utils.merge_loaded_elements_by_coordinates(
        Element.from_list_dict(table_loader().load(frames_pdf)), Element.from_list_dict(earlier))
    by_loader = table_loader().load(frames_pdf, loaded_elements=earlier)
    assert [(r.structure, r.text) for r in merged] == [(r["structure"], r["text"]) for r in by_loader]
    for number, records in by_page(by_loader).items():
        texts = [r["text"] for r in records if r["structure"] == "uncategorized"]
        assert letters(texts) == letters([frames.TITLE % number, *frames.LINES, frames.BELOW % number]), number


@pytest.mark.parametrize("table_loaders", TABLE_CHAINS[3:], ids=lambda c: "+".join(l.__name__ for l in c))
def test_a_second_table_loader_adds_no_table(pipeline_pdf, table_loaders):
    once = chain(PDFMinerLoader, table_loaders[0]).load(pipeline_pdf)
    twice = chain(PDFMinerLoader, *table_loaders).load(pipeline_pdf)
    assert [r["structure"] for r in twice] == [r["structure"] for r in once]
    assert [r["text"] for r in twice] == [r["text"] for r in once]
    assert sum(r["structure"] == "table" for r in twice) == 1


def _source_line(chunk: Element, elements: list[Element]) -> Element:
    chunk.text = "From pdf_frames.pdf\n" + chunk.text
    return chunk


def test_the_road_with_an_enricher_that_adds_a_line(frames_pdf):
    """Two table loaders after PyMuPDF on cropped and rotated pages, the PDF parser, and a chunker
    whose enricher adds a line: every table and every line once, no heading mark left."""
    records = PDFParser().parse(chain(PyMuPDFLoader, PDFPlumberLoader, TabulaLoader).load(frames_pdf))
    chunks = StructuredElementChunker(is_parent_structure_info_included=False).chunk(
        records, excluded_structures=[], enrich_chunk=_source_line)
    texts = [c["text"] for c in chunks]
    assert sum(c["structure"] == "table" for c in chunks) == len(frames.PAGES)
    assert all(t.startswith("From pdf_frames.pdf\n") for t in texts)
    lines = [line for t in texts for line in t.split("\n")]
    assert not [line for line in lines if line.startswith("#")]
    for number in range(1, len(frames.PAGES) + 1):
        assert sum(t.count(frames.TITLE % number) for t in texts) == 1, number
        assert sum(t.count(frames.BELOW % number) for t in texts) == 1, number
    for line in frames.LINES:
        assert sum(t.count(line) for t in texts) == len(frames.PAGES)
    titles = [r["text"] for r in records if r["structure"] == "title"]
    assert titles and chunks[-1]["metadata"]["title"] == titles[-1]
