"""Character boxes of the page model against pdfminer's own (python3-pdfminer as the oracle).

Every glyph of each small generated PDF must come out with pdfminer's text and pdfminer's box to
a millionth of a point, in pdfminer's order; and the text-box loader must find the same boxes
as pdfminer's layout analysis on the same files.
"""

import os
import re
import subprocess
import sys

import pytest
from pdfminer.converter import PDFPageAggregator
from pdfminer.high_level import extract_pages
from pdfminer.layout import LAParams, LTChar, LTContainer
from pdfminer.pdfinterp import PDFPageInterpreter, PDFResourceManager
from pdfminer.pdfpage import PDFPage

from orvant import _core
from orvant.loader.pdf.pdf_miner_loader import PDFMinerLoader

_GENERATORS = os.path.join(os.path.dirname(__file__), "..", "..", "fixtures")
FIXTURES = os.path.abspath(os.path.join(_GENERATORS, "out"))
CASES = ["courier_kern", "fractional_widths", "spacing_scaling_rise", "line_operators", "save_restore_in_text",
         "scaled_ctm", "cid_widths", "cid_vertical", "glyph_names", "render_modes", "rotated_page", "form_text"]
# Lines thousands of glyphs long, which pdfminer's own grouping cannot take (it recurses once per
# box): compared glyph by glyph only.
LONG_CASES = ["long_show"]


def fixture(name):
    path = os.path.join(FIXTURES, "pdf_text_state_%s.pdf" % name)
    if not os.path.exists(path):  # made on first use when the generators have not run
        subprocess.run([sys.executable, os.path.join(_GENERATORS, "gen_pdf_text_state.py"), FIXTURES], check=True)
    return path


def miner_text(text):
    """pdfminer's text of a glyph, with its placeholder for a glyph without text ("(cid:N)") read
    as the replacement character, which stands for it here."""
    return re.sub(r"\(cid:\d+\)", "\ufffd", text)


def miner_chars(path):
    """pdfminer's characters of the first page in drawing order (no layout analysis), figures'
    included."""
    out = []

    def walk(item):
        for child in item:
            if isinstance(child, LTChar):
                out.append((miner_text(child.get_text()), child.bbox))
            elif isinstance(child, LTContainer):
                walk(child)

    manager = PDFResourceManager()
    device = PDFPageAggregator(manager, laparams=None)
    interpreter = PDFPageInterpreter(manager, device)
    with open(path, "rb") as f:
        page = next(PDFPage.get_pages(f))
        interpreter.process_page(page)
    walk(device.get_result())
    return out


@pytest.mark.parametrize("name", CASES + LONG_CASES)
def test_character_boxes_are_pdfminers(name):
    path = fixture(name)
    expected = miner_chars(path)
    ours = _core.platform.pdf.char_boxes(path, 0)
    assert [t for t, *_ in ours] == [t for t, _ in expected]
    for (text, *box), (_, want) in zip(ours, expected):
        assert box == pytest.approx(list(want), abs=1e-6, rel=0), text


@pytest.mark.parametrize("name", CASES)
def test_text_boxes_are_pdfminers(name):
    path = fixture(name)
    want = []
    for page in extract_pages(path, laparams=LAParams()):
        for el in page:
            text = getattr(el, "get_text", lambda: "")().replace("\n", " ").replace("  ", " ").strip()
            text = miner_text(text)
            if text:
                want.append((text, round(el.x0), round(el.x1)))
    got = [(r["text"], r["metadata"]["coordinates"][0], r["metadata"]["coordinates"][1])
           for r in PDFMinerLoader().load(path)]
    assert sorted(got) == sorted(want)
