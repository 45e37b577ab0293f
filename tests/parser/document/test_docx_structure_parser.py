import pytest

from orvant.parser.document import DOCXParser

BASE = {"source": "doc.docx", "source_type": "docx", "loaded_datetime": "2026-12-12 10:00:00"}


def el(text="Some text", structure="uncategorized", **metadata):
    return {"text": text, "structure": structure, "metadata": {**BASE, **metadata}}


STYLE_CASES = [
    ("Heading 1", "heading 1"), ("Heading1", "heading 1"), ("Heading 1   ", "heading 1"), ("Heading 6", "heading 6"),
    ("Heading 03", "heading 3"), ("Heading \uff13", "heading 3"), ("Heading \u0663", "heading 3"),
    ("Heading 0", "paragraph"), ("Heading 7", "paragraph"), ("Heading 10", "paragraph"), ("Heading 0001", "heading 1"),
    ("Heading", "paragraph"), ("Heading Body", "paragraph"), ("Heading 1 Char", "paragraph"), ("Heading 2.1", "paragraph"),
    ("heading 1", "paragraph"), (" Heading 1", "paragraph"),
    ("Heading \u00b2", "paragraph"), ("Heading \u2460", "paragraph"),  # digits that spell no decimal number
    ("Title", "title"), ("Header", "header"), ("Footer", "footer"),
    ("Title 1", "paragraph"), ("title", "paragraph"), ("Title ", "paragraph"), ("Normal", "paragraph"),
    ("List Paragraph", "paragraph"), ("", "paragraph"), (None, "paragraph"), (..., "paragraph"),
]


@pytest.mark.parametrize("style, structure", STYLE_CASES)
def test_style_names(style, structure):
    record = el() if style is ... else el(style_name=style)
    assert DOCXParser().parse([record])[0]["structure"] == structure


def test_structures_set_upstream_are_kept_and_blank_elements_removed(unchanged_input):
    records = [
        el("Intro", "uncategorized", style_name="Heading 2"),
        el("   ", "uncategorized", style_name="Heading 2"),
        el("| a |", "table", style_name="Heading 1"),
        el("Page 1", "footer"),
        el("\u00a0\n\t", "header"),
        el("", "image"),
        el("  kept as is  ", "Uncategorized", style_name="Title"),
    ]
    out = unchanged_input(DOCXParser().parse, records, header_footer_tolerance=3)
    assert [(r["text"], r["structure"]) for r in out] == [
        ("Intro", "heading 2"), ("| a |", "table"), ("Page 1", "footer"), ("  kept as is  ", "Uncategorized")]
    assert out[0]["metadata"] == records[0]["metadata"]


def test_empty_list():
    given = []
    out = DOCXParser().parse(given)
    assert out == [] and out is not given


def test_a_record_without_structure_fails():
    with pytest.raises(KeyError):
        DOCXParser().parse([el(), {"text": "x", "metadata": BASE}])
