"""Our reading against Debian's python3-docx on the fixtures: paragraph texts, style names and
table cell texts must agree. python-docx reads only runs standing directly in a paragraph and only
paragraphs standing directly in the body or a cell, so where the file puts text inside a hyperlink,
a tracked insertion, a content control, a simple field or a nested table, we read more than it
does; those places are listed and must differ only by text we add. python-docx 0.8 also slices a
table's cells by the grid width, so a row shorter than the grid shifts the rows after it; we keep
each row's cells in their row (listed too)."""

import pytest

docx = pytest.importorskip("docx")
from docx.oxml.ns import qn  # noqa: E402
from docx.table import Table  # noqa: E402
from docx.text.paragraph import Paragraph  # noqa: E402

from orvant.loader.docx import PythonDOCXLoader  # noqa: E402
from orvant.loader.loader_utils import trim_table_empty_cells  # noqa: E402

FIXTURES = ["styles.docx", "tables.docx", "headers.docx", "notes.docx", "media.docx", "basic_python_docx.docx"]
WRAPPERS = {qn("w:hyperlink"), qn("w:ins"), qn("w:sdt"), qn("w:fldSimple"), qn("w:smartTag")}


def _extended(p):
    return any(el.tag in WRAPPERS for el in p.iter())


def _paragraph(p, parent, structure):
    para = Paragraph(p, parent)
    style = para.style.name if para.style is not None else None
    return {"structure": structure, "text": para.text.rstrip(), "style_name": style, "extended": _extended(p)}


def _table(tbl, parent):
    table = Table(tbl, parent)
    rows = [[c.text.strip() for c in row.cells] for row in table.rows]
    nested = any(el.tag == qn("w:tbl") for el in tbl.iter() if el is not tbl)
    widths = {sum(tc.grid_span for tc in tr.tc_lst) for tr in tbl.tr_lst}
    ragged = widths != {len(tbl.tblGrid.gridCol_lst)}
    return {"structure": "table", "raw_table": trim_table_empty_cells(rows),
            "extended": nested or ragged or _extended(tbl)}


def python_docx_walk(path):
    """The same walk as PythonDOCXLoader, done with python-docx; entries flagged "extended"
    hold content python-docx does not read."""
    d = docx.Document(path)
    body = d.element.body
    out, sections, current = [], [], []
    for child in body.iterchildren():
        if child.tag == qn("w:p"):
            current.append(_paragraph(child, d, "uncategorized"))
            if child.find(qn("w:pPr") + "/" + qn("w:sectPr")) is not None:
                sections.append(current)
                current = []
        elif child.tag == qn("w:tbl"):
            current.append(_table(child, d))
        elif child.tag == qn("w:sdt"):
            current.append({"structure": "uncategorized", "ours_only": True})
    sections.append(current)
    defined = False
    for section, blocks in zip(d.sections, sections):
        defined = defined or not section.header.is_linked_to_previous
        head = [_paragraph(p._p, section.header, "header") for p in section.header.paragraphs] if defined else []
        foot = [_paragraph(p._p, section.footer, "footer") for p in section.footer.paragraphs] \
            if defined or not section.footer.is_linked_to_previous else []
        body_entries = [b for b in blocks if b.get("ours_only") or b["structure"] == "table" and b["raw_table"]
                        or b["structure"] != "table" and (b["text"] or b["extended"])]
        out += head + body_entries + foot
    return out


@pytest.mark.parametrize("name", FIXTURES)
def test_agrees_with_python_docx(docx, name):
    ours = PythonDOCXLoader().load(docx(name))
    theirs = python_docx_walk(docx(name))
    differences = []
    i = 0
    for entry in theirs:
        if entry.get("ours_only"):
            i += 1  # a block content control: its paragraphs are ours alone
            differences.append(("content control", ours[i - 1]["text"]))
            continue
        assert i < len(ours), f"missing {entry}"
        got = ours[i]
        i += 1
        assert got["structure"] == entry["structure"]
        if entry["structure"] == "table":
            if entry["extended"]:
                differences.append(("table", got["metadata"]["raw_table"]))
                continue
            assert got["metadata"]["raw_table"] == entry["raw_table"]
            continue
        assert got["metadata"]["style_name"] == entry["style_name"]
        if got["text"] != entry["text"]:
            assert entry["extended"], (got["text"], entry["text"])
            it = iter(got["text"])
            assert all(ch in it for ch in entry["text"]), "ours adds text only"
            differences.append((entry["text"], got["text"]))
    assert i == len(ours)
    expected = {"styles.docx": 3, "tables.docx": 2, "media.docx": 4}.get(name, 0)
    assert len(differences) == expected, differences
