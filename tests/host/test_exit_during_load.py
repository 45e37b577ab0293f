"""An interpreter that ends while daemon threads are inside long calls into the core exits cleanly
(status 0, no abort), whatever the call: each run is a child interpreter whose main thread ends a
moment after its daemon threads started running one call in a loop (a PDF, DOCX, XLSX, HTML or
text load, a chunker or splitter run over many records, a JSON read, a link extraction, a graph
store write). A thread that lets the interpreter's lock go for the core's work comes back from it,
or calls back into Python from it, while the interpreter is finalising."""

import json
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import pytest

_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
_BUILD = os.environ.get("ORVANT_BUILD_DIR", os.path.join(_ROOT, "build"))

sys.path.insert(0, os.path.join(_ROOT, "tests", "hostile"))
import hostile_html  # noqa: E402
import hostile_office  # noqa: E402
import hostile_pdfs  # noqa: E402

_PKG = "orvant.loader.pdf."
PDF_LOADERS = [_PKG + "pdf_miner_loader.PDFMinerLoader", _PKG + "pdf_miner_word_loader.PDFMinerWordLoader",
               _PKG + "pdf_plumber_loader.PDFPlumberLoader", _PKG + "tabula_loader.TabulaLoader",
               _PKG + "text_inject_pdf_plumber_loader.TextInjectPDFPlumberLoader",
               _PKG + "pymupdf_loader.PyMuPDFLoader", _PKG + "pymupdf_span_loader.PyMuPDFSpanLoader"]

# Three daemon threads run `work()` over and over, so the main thread, which ends `delay` seconds
# after the first run started, ends while runs are in flight. `setup` (run first, with `path`
# bound to the case's input) defines `work`.
_SCRIPT = r"""
import sys, threading, time
path, setup, delay = sys.argv[1], sys.argv[2], float(sys.argv[3])
exec(compile(setup, "<setup>", "exec"))
started = threading.Event()
finished = []
def run():
    while True:
        started.set()
        work()
        finished.append(1)
for _ in range(3):
    threading.Thread(target=run, daemon=True).start()
started.wait()
time.sleep(delay)
print("runs finished before the exit:", len(finished), flush=True)
"""

DELAYS = [0.05, 0.2, 0.5]

_RECORDS = ("records = [{'text': ('word ' * 40 + '\\n') * (1 + i % 5), 'structure': 'title' if i % 50 == 0 else"
            " 'paragraph', 'metadata': {'source': 'a.docx', 'source_type': 'docx', 'loaded_datetime': '2026-01-02 03:04:05', 'page_number': 1 + i // 100}}"
            " for i in range(20_000)]\n")

# name: (input kind, setup)
CALLS = {
    "DOCX paragraphs": ("docx", "from orvant.loader.docx import PythonDOCXLoader\n"
                                "work = lambda: PythonDOCXLoader().load(path)\n"),
    "DOCX tables": ("docx tables", "from orvant.loader.docx import DOCX2PythonLoader\n"
                                   "work = lambda: DOCX2PythonLoader().load(path)\n"),
    "XLSX sheet": ("xlsx", "from orvant.loader.xlsx import OpenpyxlLoader\n"
                           "work = lambda: OpenpyxlLoader().load(path)\n"),
    "HTML page, flat": ("html", "from orvant.loader.html import HTMLFlatLoader\n"
                                "page = open(path, encoding='utf-8').read()\n"
                                "work = lambda: HTMLFlatLoader().load(page)\n"),
    "HTML page, nested": ("html", "from orvant.loader.html import HTMLNestedLoader\n"
                                  "page = open(path, encoding='utf-8').read()\n"
                                  "work = lambda: HTMLNestedLoader().load(page)\n"),
    "text file": ("text", "from orvant.loader.txt import TXTLoader\n"
                          "work = lambda: TXTLoader().load(path)\n"),
    "text splitter": ("text", "from orvant.chunker.structured_element.structured_element_chunker import"
                              " RecursiveCharacterTextSplitter\n"
                              "text = open(path, encoding='utf-8').read()\n"
                              "splitter = RecursiveCharacterTextSplitter(chunk_size=300, chunk_overlap=60)\n"
                              "work = lambda: splitter.split_text(text)\n"),
    "structured chunker": ("none", _RECORDS + "from orvant.chunker.structured_element import"
                                              " StructuredElementChunker\n"
                                              "work = lambda: StructuredElementChunker().chunk(records)\n"),
    # the chunker calls back into Python from its work, for every run of text
    "structured chunker, caller's splitter": (
        "none", _RECORDS + "from orvant.chunker.structured_element import StructuredElementChunker\n"
                           "class Lines:\n"
                           "    _chunk_size, _chunk_overlap = 1000, 0\n"
                           "    def split_text(self, text):\n"
                           "        return [line for line in text.split('\\n') if line]\n"
                           "work = lambda: StructuredElementChunker(text_splitter=Lines()).chunk(records)\n"),
    "table chunker": ("none", "from orvant.chunker.table import TableChunker\n"
                              "table = [{'text': 't', 'structure': 'table', 'metadata': {'source': 'a.xlsx',"
                              " 'source_type': 'xlsx', 'loaded_datetime': '2026-01-02 03:04:05',"
                              " 'raw_table': [[f'c{r}.{c}' for c in range(8)] for r in range(20_000)]}}]\n"
                              "work = lambda: TableChunker(chunk_size=300).chunk(table)\n"),
    "JSON records": ("json", "from orvant.loader.json import JSONElementsLoader\n"
                             "work = lambda: JSONElementsLoader().load(path)\n"),
    "links of a page": ("links", "from orvant.platform.crawl import HtmlResponse, LinkExtractor\n"
                                 "body = open(path, 'rb').read()\n"
                                 "work = lambda: LinkExtractor().extract_links(HtmlResponse('http://site.example/',"
                                 " headers={'Content-Type': 'text/html; charset=utf-8'}, body=body))\n"),
    "graph store": ("none", "from orvant.platform.graph import SQLitePropertyGraphStore, TextNode\n"
                            "nodes = [TextNode(id_=f'c{i}', text='chunk text ' * 20, ref_doc_id=f'd{i % 100}')"
                            " for i in range(20_000)]\n"
                            "def work():\n"
                            "    store = SQLitePropertyGraphStore()\n"
                            "    store.upsert_nodes(nodes)\n"
                            "    store.get()\n"),
}


@pytest.fixture(scope="module")
def inputs(tmp_path_factory):
    """One input file of each kind, large enough that one run takes a good part of a second."""
    folder = tmp_path_factory.mktemp("exit")
    cell = '<w:tc><w:p><w:r><w:t>cell</w:t></w:r></w:p></w:tc>'
    table = "<w:tbl>" + ("<w:tr>" + cell * 6 + "</w:tr>") * 20 + "</w:tbl><w:p><w:r><w:t>after</w:t></w:r></w:p>"
    words = " ".join(f"word{i % 311}" for i in range(60))
    paths = {
        "pdf": hostile_pdfs.many_pages(folder / "pages.pdf", 400),
        "docx": hostile_office.docx_tiny_paragraphs(folder / "paragraphs.docx", 60_000),
        "docx tables": hostile_office.docx(folder / "tables.docx", table * 300),
        "xlsx": hostile_office.xlsx_large_sheet(folder / "sheet.xlsx", 20_000),
        "html": hostile_html.write(folder / "page.html", hostile_html.page(
            ("<h2>part</h2>" + "<p>" + words + "</p><ul><li>a</li><li>b</li></ul>") * 3_000 +
            "<table>" + ("<tr>" + "<td>cell</td>" * 10 + "</tr>") * 300 + "</table>")),
        "text": folder / "text.txt",
        "json": folder / "records.json",
        "links": folder / "links.html",
        "none": folder / "none",
    }
    paths["text"].write_text(("\n\n".join(words for _ in range(8)) + "\n\n\n") * 3_000, encoding="utf-8")
    paths["json"].write_text(json.dumps([{"text": words, "structure": "paragraph",
                                          "metadata": {"source": "a.pdf", "source_type": "pdf", "loaded_datetime": "2026-01-02 03:04:05", "page_number": i}}
                                         for i in range(20_000)]), encoding="utf-8")
    paths["links"].write_bytes(b"".join(b'<a href="/p%d.html">page %d</a>' % (i, i) for i in range(30_000)))
    paths["none"].write_text("")
    return {kind: str(p) for kind, p in paths.items()}


def _run(path, setup, delay):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([os.path.join(_BUILD, "python"), _ROOT])
    p = subprocess.run(["/usr/bin/python3", "-c", _SCRIPT, path, setup, str(delay)], env=env,
                       capture_output=True, text=True, timeout=120)
    return p.returncode, p.stdout, p.stderr


def _exits(runs):
    """Runs (name, path, setup, delay) four at a time; the ones that did not end with status 0."""
    with ThreadPoolExecutor(4) as pool:
        ends = list(pool.map(lambda run: _run(*run[1:]), runs))
    for code, out, err in ends:
        if code == 0:
            assert out.startswith("runs finished before the exit:"), err[-500:]
    return [(name, delay, code, err[-500:]) for (name, _, _, delay), (code, _, err) in zip(runs, ends) if code != 0]


def test_exit_while_daemon_threads_load_pdfs_ends_with_status_zero(inputs):
    runs = []
    for loader in PDF_LOADERS:
        module, name = loader.rsplit(".", 1)
        setup = f"from {module} import {name}\nloader = {name}()\nwork = lambda: loader.load(path)\n"
        runs += [(name, inputs["pdf"], setup, delay) for delay in DELAYS]
    assert _exits(runs) == []


def test_exit_while_daemon_threads_run_other_calls_ends_with_status_zero(inputs):
    runs = [(name, inputs[kind], setup, delay) for name, (kind, setup) in CALLS.items() for delay in DELAYS]
    assert _exits(runs) == []


def test_the_core_lets_the_gil_go_and_takes_it_back_only_through_the_gate():
    # The guards of the binding library and the interpreter's own calls would let a thread back
    # into a finalising interpreter past the gate.
    spellings = ("gil_scoped_release", "gil_scoped_acquire", "PyGILState_Ensure", "PyEval_SaveThread",
                 "PyEval_RestoreThread", "Py_BEGIN_ALLOW_THREADS")
    gate = {os.path.join("core", "python", "gil_py.cpp")}
    found = []
    for folder, _, files in os.walk(os.path.join(_ROOT, "core")):
        for name in files:
            path = os.path.join(folder, name)
            if os.path.relpath(path, _ROOT) in gate or not name.endswith((".cpp", ".h")):
                continue
            with open(path, encoding="utf-8") as f:
                text = f.read()
            found += [(os.path.relpath(path, _ROOT), s) for s in spellings if s in text]
    assert found == []
