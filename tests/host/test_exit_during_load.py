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


_MERGE = ("from orvant.loader.pdf.pdf_loader_utils import merge_loaded_elements_by_coordinates as merge\n"
          "from orvant.model import Element, ElementMetadata\n"
          "def el(text, page, box, structure='uncategorized'):\n"
          "    md = ElementMetadata(source='a.pdf', source_type='pdf', loaded_datetime='2026-01-02 03:04:05',"
          " page_number=page, coordinates=box)\n"
          "    return Element(text=text, structure=structure, metadata=md)\n"
          "existing = [el(f'line {i}', 1 + i // 20, [60, 200, 215 + 9 * (i % 20), 210 + 9 * (i % 20)])"
          " for i in range(4_000)]\n"
          "tables = lambda: [el('| table |', p, [50, 500, 400, 200], 'table') for p in range(1, 201)]\n")

_ENRICHER = ("from orvant.model import Element\n"
             "def enrich(chunk: Element, elements: list[Element]) -> Element:\n"
             "    threading.Event().wait()\n"
             "    return chunk\n")

# Calls that run the host's code, or the caller's, from the core's own frames: name: (runs per delay,
# setup). A fault that shows in one run of a few is run often enough to show.
CALLBACKS = {
    "merge with the default combiner": (10, _MERGE + "work = lambda: merge(tables(), existing)\n"),
    "merge with a caller's combiner": (10, _MERGE + "def combine(new, duplicates):\n"
                                                    "    new.metadata.font_size = sum(len(d.text) for d in duplicates)\n"
                                                    "    return new\n"
                                                    "work = lambda: merge(tables(), existing,"
                                                    " merge_element_with_duplicates=combine)\n"),
    # the caller's code never returns: the exit does not wait for it for ever
    "a caller's enricher that blocks": (1, "import threading\n" + _ENRICHER + _RECORDS +
                                        "from orvant.chunker.structured_element import StructuredElementChunker\n"
                                        "work = lambda: StructuredElementChunker().chunk(records, enrich_chunk=enrich)\n"),
}

# A thread is inside a call into the core (its enricher waits) when the main thread forks; the child
# ends normally. Its exit runs in full: the hook registered before the core was imported, which runs
# after the core's own, writes its line.
_FORK = r"""
import atexit, os, threading
atexit.register(lambda: os.write(1, b"exit ran in full\n"))
from orvant.chunker.structured_element import StructuredElementChunker
from orvant.model import Element
records = [{'text': 'word ' * 40, 'structure': 'paragraph', 'metadata': {'source': 'a.docx', 'source_type': 'docx',
           'loaded_datetime': '2026-01-02 03:04:05'}}]
entered, release = threading.Event(), threading.Event()
def enrich(chunk: Element, elements: list[Element]) -> Element:
    entered.set()
    release.wait()
    return chunk
worker = threading.Thread(target=lambda: StructuredElementChunker().chunk(records, enrich_chunk=enrich), daemon=True)
worker.start()
entered.wait()
pid = os.fork()
if pid:
    release.set()
    worker.join()
    print("child status", os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]), flush=True)
"""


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


def _child(*args):
    """Runs a child interpreter; its status, or None when it did not end in time, and its output."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([os.path.join(_BUILD, "python"), _ROOT])
    try:
        p = subprocess.run(["/usr/bin/python3", "-c", *args], env=env, capture_output=True, text=True, timeout=120)
    except subprocess.TimeoutExpired as e:
        return None, e.stdout or "", e.stderr or ""
    return p.returncode, p.stdout, p.stderr


def _run(path, setup, delay):
    return _child(_SCRIPT, path, setup, str(delay))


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

# Every function the core's module offers (its submodules' functions, and the methods and properties
# of their classes), called by a thread that starts once the exit has begun, is refused before it
# reads its arguments. The hook that calls them is registered before the core is imported, so it
# runs after the core's own.
_LATE_CALLS = r"""
import atexit, json, threading
def call_all():
    results = {}
    for name, f in functions:
        try:
            f()
            results[name] = "ran"
        except RuntimeError as e:
            results[name] = str(e)
        except BaseException as e:
            results[name] = type(e).__name__
    print(json.dumps({"functions": len(results),
                      "not refused": sorted(n for n, r in results.items() if r != "the interpreter is exiting")}))
def late():
    t = threading.Thread(target=call_all)
    t.start()
    t.join()
atexit.register(late)
import types
from orvant import _core
def walk(o, name, seen):
    if id(o) in seen:
        return
    seen.add(id(o))
    if isinstance(o, types.ModuleType):
        if o is _core or o.__name__.startswith(_core.__name__ + "."):
            for k, v in vars(o).items():
                walk(v, name + "." + k, seen)
    elif isinstance(o, type):
        for k, v in vars(o).items():
            walk(v, name + "." + k, seen)
    elif isinstance(o, property):
        for k in ("fget", "fset", "fdel"):
            walk(getattr(o, k), name + "." + k, seen)
    elif isinstance(o, (staticmethod, classmethod)) or type(o).__name__ == "instancemethod":
        walk(o.__func__, name, seen)
    elif isinstance(o, types.BuiltinFunctionType) and type(o.__self__).__name__ == "PyCapsule":
        functions.append((name, o))
functions = []
walk(_core, "_core", set())
"""


def test_every_function_of_the_core_is_behind_the_exit_gate():
    code, out, err = _child(_LATE_CALLS)
    assert code == 0, err[-2000:]
    found = json.loads(out)
    assert found["functions"] > 0
    assert found["not refused"] == []


def test_exit_while_daemon_threads_run_the_callers_code_from_the_core_ends_with_status_zero(inputs):
    runs = [(name, inputs["none"], setup, delay)
            for name, (times, setup) in CALLBACKS.items() for delay in DELAYS for _ in range(times)]
    assert _exits(runs) == []


def test_a_child_forked_while_a_thread_is_inside_the_core_exits_in_full():
    with ThreadPoolExecutor(3) as pool:
        ends = list(pool.map(lambda _: _child(_FORK), range(3)))
    assert [(code, out.count("exit ran in full"), "child status 0" in out) for code, out, _ in ends] == [(0, 2, True)] * 3
