"""A child made by fork while other threads are at work in the core never hangs: a child
interpreter runs one group of kinds of work (the office loaders, the stores, the other loaders with
the parsers and chunkers) in three threads over and over and forks 150 times meanwhile; each forked
process makes one call of every kind and exits. A lock another thread held at a fork (SQLite's
allocator or file table, the C library's time-zone lock, libxml2's dictionary lock, one of the
core's own) stays held in the forked process for ever, and its first call that takes it never
returns."""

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

FORKS = 150
# A forked process that has not ended by then is stuck (one call of every kind takes a small
# fraction of it).
BOUND_SECONDS = 10

# The child interpreter. WORK maps each kind of work to one run of it; a run that writes a store
# makes a file of its own in `folder` and removes it. Three threads go round the given kinds; once
# each has finished a run, the child forks FORKS times, a few forked processes at a time. Each forked
# process runs every kind once and exits (status 3 and its error on stderr when a run failed); one
# that has not ended within the bound is killed and counted as hung in the kind it was running. The
# child prints the hung forked processes by kind and the failed ones.
_SCRIPT = r"""
import itertools, json, os, signal, sys, threading, time
inputs, kinds, forks, bound = json.loads(sys.argv[1]), json.loads(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])

from orvant.chunker.structured_element import StructuredElementChunker
from orvant.chunker.table import TableChunker
from orvant.loader.docx import PythonDOCXLoader
from orvant.loader.html import HTMLFlatLoader, HTMLNestedLoader
from orvant.loader.pdf.pdf_miner_loader import PDFMinerLoader
from orvant.loader.pdf.pdf_plumber_loader import PDFPlumberLoader
from orvant.loader.pdf.pymupdf_loader import PyMuPDFLoader
from orvant.loader.txt import TXTLoader
from orvant.loader.xlsx import OpenpyxlLoader
from orvant.parser.document import DOCXParser, PDFParser, TXTParser, XLSXParser
from orvant.parser.html import HTMLFlatParser, HTMLNestedParser
from orvant.platform.cache_store import SQLiteCacheDataStore
from orvant.platform.graph import SQLitePropertyGraphStore, TextNode

page = open(inputs["html"], encoding="utf-8").read()
records = {"pdf": PDFMinerLoader().load(inputs["pdf"]), "docx": PythonDOCXLoader().load(inputs["docx"]),
           "xlsx": OpenpyxlLoader().load(inputs["xlsx"]), "txt": TXTLoader().load(inputs["txt"]),
           "html": HTMLFlatLoader().load(page), "nested": HTMLNestedLoader().load(page)}
nodes = [TextNode(id_=f"c{i}", text="chunk text " * 5, ref_doc_id=f"d{i % 3}") for i in range(30)]
numbers = itertools.count()

def store_file(suffix):
    return os.path.join(inputs["folder"], f"{os.getpid()}-{next(numbers)}.{suffix}")

def remove(path):
    for p in (path, path + "-wal", path + "-shm"):
        if os.path.exists(p):
            os.remove(p)

def graph_store():
    path = store_file("graph")
    store = SQLitePropertyGraphStore(path)
    store.upsert_nodes(nodes)
    store.get(ids=["c1", "c2"])
    store.close()
    remove(path)

def result_cache():
    path = store_file("cache")
    cache = SQLiteCacheDataStore(path)
    cache.store("key", records["txt"])
    cache.retrieve("key")
    cache.close()
    remove(path)

WORK = {
    "PDF text": lambda: PDFMinerLoader().load(inputs["pdf"]),
    "PDF blocks": lambda: PyMuPDFLoader().load(inputs["pdf"]),
    "PDF tables": lambda: PDFPlumberLoader().load(inputs["pdf"]),
    "DOCX": lambda: PythonDOCXLoader().load(inputs["docx"]),
    "XLSX": lambda: OpenpyxlLoader().load(inputs["xlsx"]),
    "HTML": lambda: (HTMLFlatLoader().load(page), HTMLNestedLoader().load(page)),
    "text": lambda: TXTLoader().load(inputs["txt"]),
    "parsers": lambda: (PDFParser().parse(records["pdf"]), DOCXParser().parse(records["docx"]),
                        XLSXParser().parse(records["xlsx"]), TXTParser().parse(records["txt"]),
                        HTMLFlatParser().parse(records["html"]), HTMLNestedParser().parse(records["nested"])),
    "chunkers": lambda: (StructuredElementChunker().chunk(records["pdf"] + records["docx"]),
                         TableChunker(chunk_size=100).chunk(records["xlsx"])),
    "graph store": graph_store,
    "result cache": result_cache,
}

# The forking thread has made every call once: what a process sets up at its first call of a kind is
# there before the threads start.
for run in WORK.values():
    run()

ran = [threading.Event() for _ in range(3)]
def loop(first, done):
    for k in itertools.cycle(kinds[first:] + kinds[:first]):
        WORK[k]()
        done.set()
for first, done in enumerate(ran):
    threading.Thread(target=loop, args=(first % len(kinds), done), daemon=True).start()
for done in ran:
    done.wait()

# Each forked process writes the name of each kind as it starts it: a stuck one is stuck in the last.
running, hung, failed = {}, {}, []
def last_kind(fd):
    said = b""
    while chunk := os.read(fd, 4096):
        said += chunk
    os.close(fd)
    return said.decode().split("\n")[-2] if said.count(b"\n") else "before its first call"
def reap(limit):
    while True:
        for pid, (started, fd) in list(running.items()):
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                del running[pid]
                kind = last_kind(fd)
                if status:
                    failed.append((kind, os.waitstatus_to_exitcode(status)))
            elif time.monotonic() - started > bound:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
                del running[pid]
                kind = last_kind(fd)
                hung[kind] = hung.get(kind, 0) + 1
        if len(running) < limit:
            return
        time.sleep(0.002)

for _ in range(forks):
    reap(4)
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(r)
        try:
            for name, run in WORK.items():
                os.write(w, name.encode() + b"\n")
                run()
        except BaseException as e:
            os.write(2, f"{type(e).__name__}: {e}\n".encode())
            os._exit(3)
        os._exit(0)
    os.close(w)
    running[pid] = (time.monotonic(), r)
reap(1)
print(json.dumps({"hung": hung, "failed": failed}), flush=True)
os._exit(0)
"""

# What the three threads of one run do, each going round the kinds from a place of its own.
WORK_IN_THREADS = {
    "PDF, HTML and text loaders, parsers, chunkers": ["PDF text", "PDF blocks", "PDF tables", "HTML", "text",
                                                      "parsers", "chunkers"],
    "office loaders": ["DOCX", "XLSX"],
    "stores": ["graph store", "result cache"],
}


@pytest.fixture(scope="module")
def inputs(tmp_path_factory):
    """Small inputs of every kind: each run takes a few milliseconds, so the threads go in and out
    of the core's calls (and the locks they take) many times while the child forks."""
    folder = tmp_path_factory.mktemp("fork")
    cell = "<w:tc><w:p><w:r><w:t>cell</w:t></w:r></w:p></w:tc>"
    paths = {
        "pdf": hostile_pdfs.many_pages(folder / "pages.pdf", 2),
        "docx": hostile_office.docx(folder / "doc.docx", "<w:p><w:r><w:t>Title</w:t></w:r></w:p>"
                                    "<w:tbl>" + ("<w:tr>" + cell * 3 + "</w:tr>") * 4 + "</w:tbl>"),
        "xlsx": hostile_office.xlsx_large_sheet(folder / "sheet.xlsx", 20),
        "html": hostile_html.write(folder / "page.html", hostile_html.page(
            "<h1>Title</h1><p>some words</p><ul><li>a</li><li>b</li></ul>"
            "<table>" + ("<tr>" + "<td>cell</td>" * 4 + "</tr>") * 5 + "</table>")),
        "txt": folder / "text.txt",
        "folder": folder,
    }
    paths["txt"].write_text("Title\n\nsome words in a paragraph\n\n" * 20, encoding="utf-8")
    return {kind: str(p) for kind, p in paths.items()}


def _forks_while(kinds, inputs):
    """Runs the child interpreter with three threads going round `kinds`; what it printed."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([os.path.join(_BUILD, "python"), _ROOT])
    try:
        p = subprocess.run(["/usr/bin/python3", "-c", _SCRIPT, json.dumps(inputs), json.dumps(kinds), str(FORKS),
                            str(BOUND_SECONDS)], env=env, capture_output=True, text=True, timeout=600)
    except subprocess.TimeoutExpired as e:
        return {"the forking process did not end": str(e.stderr or "")[-2000:]}
    if p.returncode != 0:
        return {"status": p.returncode, "stderr": p.stderr[-2000:]}
    return json.loads(p.stdout)


def test_a_child_forked_while_threads_work_makes_every_call(inputs):
    # The groups side by side, each in a child interpreter of its own.
    with ThreadPoolExecutor(len(WORK_IN_THREADS)) as pool:
        ends = dict(zip(WORK_IN_THREADS, pool.map(lambda kinds: _forks_while(kinds, inputs),
                                                   WORK_IN_THREADS.values())))
    assert ends == {work: {"hung": {}, "failed": []} for work in WORK_IN_THREADS}
