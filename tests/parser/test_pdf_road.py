"""A generated PDF from file to structured records: PipelineLoader(PDFMinerLoader), then
PipelineParser(PDFParser, TableCaptionParser)."""

import pytest

from orvant.loader import PipelineLoader
from orvant.loader.pdf import PDFMinerLoader, PDFPlumberLoader
from orvant.parser import PipelineParser
from orvant.parser.document import PDFParser
from orvant.parser.table import TableCaptionParser

canvas_module = pytest.importorskip("reportlab.pdfgen.canvas")

HEIGHT = 842


def make_pdf(path, body_font, heading_font):
    c = canvas_module.Canvas(str(path), pagesize=(595, HEIGHT))

    def line(text, top, font, size):
        c.setFont(font, size)
        c.drawString(72, HEIGHT - top - size, text)

    for page in range(1, 7):
        line("Quarterly Report 2026", 30, "Helvetica", 9)
        line(f"Page {page}", 800, "Helvetica", 9)
        top = 90
        if page == 1:
            line("Annual Overview", top, heading_font, 24)
            top += 60
        line(f"Chapter {page}", top, heading_font, 18)
        line(f"Section {page}.1", top + 50, heading_font, 14)
        line(f"Topic {page}.1.1", top + 90, heading_font, 12)
        for k in range(4):
            line(f"Body text of page {page}, paragraph {k}, set in the body font of the document.", top + 140 + 40 * k,
                 body_font, 10)
        if page == 3:
            line("Table 1: Revenue by region", 470, body_font, 10)
            for r, (a, b) in enumerate([("Region", "Revenue"), ("North", "120"), ("South", "95")]):
                line(a, 510 + 22 * r, body_font, 10)
                c.setFont(body_font, 10)
                c.drawString(300, HEIGHT - 510 - 22 * r - 10, b)
            # The table's rules: a line above and under each row, one at each side and one between
            # the columns.
            for rule in (506, 528, 550, 576):
                c.line(66, HEIGHT - rule, 366, HEIGHT - rule)
            for x in (66, 290, 366):
                c.line(x, HEIGHT - 506, x, HEIGHT - 576)
            line("Source: internal figures.", 600, body_font, 10)
            line("1 Figures are unaudited and may change.", 760, body_font, 7)
        c.showPage()
    c.save()


def road(path):
    loader = PipelineLoader()
    loader.add_loader(PDFMinerLoader())
    loader.add_loader(PDFPlumberLoader())
    parser = PipelineParser()
    parser.add_parser(PDFParser())
    parser.add_parser(TableCaptionParser())
    return parser.parse(loader.load(str(path)))


def structure_of(records):
    return {r["text"].strip(): r["structure"] for r in records}


def test_generated_report_gets_its_structure(tmp_path):
    path = tmp_path / "report.pdf"
    make_pdf(path, "Times-Roman", "Times-Roman")
    out = road(path)
    assert "uncategorized" not in {r["structure"] for r in out}
    got = structure_of(out)
    assert [r["structure"] for r in out if "Quarterly Report" in r["text"]] == ["header"] * 6
    assert [r["structure"] for r in out if r["text"].startswith("Page ")] == ["footer"] * 6
    assert got["Annual Overview"] == "title"
    assert got["Chapter 1"] == "heading 1" and got["Section 2.1"] == "heading 2" and got["Topic 6.1.1"] == "heading 3"
    assert got["1 Figures are unaudited and may change."] == "footnote"
    body = [r for r in out if r["text"].startswith("Body text of page")]
    assert body and {r["structure"] for r in body} == {"paragraph"}
    # the ruled table is found, and the caption above it is attached to it
    tables = [r for r in out if r["structure"] == "table"]
    assert [t["metadata"]["raw_table"] for t in tables] == [[["Region", "Revenue"], ["North", "120"], ["South", "95"]]]
    assert tables[0]["metadata"]["upper_table_caption"] == "Table 1: Revenue by region"


def test_bold_body_font_gives_paragraphs_not_titles(tmp_path):
    path = tmp_path / "bold.pdf"
    make_pdf(path, "Helvetica-Bold", "Helvetica-Bold")
    out = road(path)
    body = [r for r in out if r["text"].startswith("Body text of page")]
    assert body and {r["structure"] for r in body} == {"paragraph"}
    got = structure_of(out)
    assert got["Annual Overview"] == "title" and got["Chapter 1"] == "heading 1"
