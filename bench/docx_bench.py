"""Loading a large DOCX: our loaders against the same walk done with python3-docx, in one run.

    ORVANT_BUILD_DIR=build /usr/bin/python3 bench/docx_bench.py [PARAGRAPHS] [TABLES] [REPEATS]

Generates (once, into bench/out/) a document of about 2,000 pages: 20,000 paragraphs in headings
and body styles and 500 tables of 6 x 5 cells with column spans and vertical merges, spread
through the text, with a header and a footer. Then times, best of REPEATS:
  - python-docx: open the file, walk the body: every paragraph's text and style name, every
    table's rows of cell texts (the same walk PythonDOCXLoader does);
  - PythonDOCXLoader.load and DOCX2PythonLoader.load on the same file.
Checks that PythonDOCXLoader and python-docx give the same paragraph texts, style names and
table cells, and prints the times and the ratios (python-docx / ours).
"""
import os
import sys
import time
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [os.path.join(os.environ.get("ORVANT_BUILD_DIR", os.path.join(ROOT, "build")), "python"), ROOT]
sys.path.insert(0, os.path.join(ROOT, "tests", "fixtures"))

import docx  # noqa: E402  python3-docx
from docx.oxml.ns import qn  # noqa: E402
from docx.table import Table  # noqa: E402
from docx.text.paragraph import Paragraph  # noqa: E402

import gen_docx as g  # noqa: E402
from orvant.loader.docx import DOCX2PythonLoader, PythonDOCXLoader  # noqa: E402
from orvant.loader.loader_utils import trim_table_empty_cells  # noqa: E402

WORDS = ("retrieval augmented generation ingests documents into element records whose structure "
         "tells headings from paragraphs tables footnotes and captions").split()


def make(path, paragraphs, tables):
    parts = []
    every = max(1, paragraphs // max(1, tables))
    t = 0
    for i in range(paragraphs):
        if i % 40 == 0:
            parts.append(g.para(f"Chapter {i // 40}", "Heading1"))
        elif i % 10 == 0:
            parts.append(g.para(f"Section {i // 10}", "Heading2"))
        else:
            words = [WORDS[(i * 7 + k * 3) % len(WORDS)] for k in range(60 + i % 30)]
            parts.append(g.para(" ".join(words).capitalize() + f" ({i})."))
        if i % every == every - 1 and t < tables:
            rows = [g.row(g.cell(f"T{t} head", span=2), f"h{t}b", g.cell(f"merged {t}", vmerge="restart"), "h")]
            for r in range(1, 6):
                rows.append(g.row(f"{t}.{r}.0", f"{t}.{r}.1", f"value {r * t}",
                                  g.cell("", vmerge="continue") if r < 3 else f"{t}.{r}.3", f"{t}.{r}.4"))
            parts.append(g.table(*rows))
            t += 1
    rels = [("rIdH", "header", "header1.xml", False), ("rIdF", "footer", "footer1.xml", False)]
    extra = {"word/header1.xml": g.story("hdr", g.para("Benchmark report", "Header")),
             "word/footer1.xml": g.story("ftr", g.para("Page footer", "Footer"))}
    sect = ('<w:sectPr><w:headerReference w:type="default" r:id="rIdH"/>'
            '<w:footerReference w:type="default" r:id="rIdF"/></w:sectPr>')
    g.write_zip(path, g.package("".join(parts), extra, rels, sect=sect))


def python_docx_walk(path):
    d = docx.Document(path)
    out = []
    for section in d.sections:
        out += [("header", p.text.rstrip(), p.style.name) for p in section.header.paragraphs]
    for child in d.element.body.iterchildren():
        if child.tag == qn("w:p"):
            p = Paragraph(child, d)
            text = p.text.rstrip()
            if text:
                out.append(("uncategorized", text, p.style.name))
        elif child.tag == qn("w:tbl"):
            rows = [[c.text.strip() for c in row.cells] for row in Table(child, d).rows]
            out.append(("table", trim_table_empty_cells(rows)))
    for section in d.sections:
        out += [("footer", p.text.rstrip(), p.style.name) for p in section.footer.paragraphs]
    return out


def ours_as_walk(records):
    out = []
    for r in records:
        if r["structure"] == "table":
            out.append(("table", r["metadata"]["raw_table"]))
        else:
            out.append((r["structure"], r["text"], r["metadata"]["style_name"]))
    return out


def best(f, repeats):
    times, result = [], None
    for _ in range(repeats):
        t = time.perf_counter()
        result = f()
        times.append(time.perf_counter() - t)
    return min(times), result


def main():
    paragraphs = int(sys.argv[1]) if len(sys.argv) > 1 else 20000
    tables = int(sys.argv[2]) if len(sys.argv) > 2 else 500
    repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    out = os.path.join(ROOT, "bench", "out")
    os.makedirs(out, exist_ok=True)
    path = os.path.join(out, f"docx_bench_{paragraphs}_{tables}.docx")
    if not os.path.exists(path):
        make(path, paragraphs, tables)
    with zipfile.ZipFile(path) as z:
        xml_size = z.getinfo("word/document.xml").file_size
    print(f"file: {path} ({os.path.getsize(path) / 1e6:.1f} MB, document.xml {xml_size / 1e6:.1f} MB, "
          f"{paragraphs} paragraphs, {tables} tables)")

    t_peer, walk = best(lambda: python_docx_walk(path), repeats)
    t_ours, records = best(lambda: PythonDOCXLoader().load(path), repeats)
    t_d2p, d2p = best(lambda: DOCX2PythonLoader().load(path), repeats)
    mine = ours_as_walk(records)
    # python-docx lists every section's header before the body; one section here, so the orders agree.
    same = mine == walk
    print(f"python-docx walk        {t_peer:8.3f} s   {len(walk)} entries")
    print(f"PythonDOCXLoader.load   {t_ours:8.3f} s   {len(records)} records   ratio {t_peer / t_ours:6.1f}x")
    print(f"DOCX2PythonLoader.load  {t_d2p:8.3f} s   {len(d2p)} records   ratio {t_peer / t_d2p:6.1f}x")
    print(f"same texts, style names and cells as python-docx: {same}")
    if not same:
        diff = next(i for i, (a, b) in enumerate(zip(mine, walk)) if a != b)
        print("first difference:", mine[diff], walk[diff])
        sys.exit(1)


if __name__ == "__main__":
    main()
