"""A program that ends while a daemon thread is inside the core, in the caller's own code that the
core runs, ends as it asked (sys.exit's status, 1 for an uncaught exception, killed by SIGINT for a
Ctrl-C, 0 at its end) and runs its exit hooks: those registered before and after the core was
imported, and the logging package's, which flushes a MemoryHandler. And once the exit has started,
every function of the core, whenever it was made, refuses a thread but the exiting one."""

import json
import os
import signal
import subprocess
from concurrent.futures import ThreadPoolExecutor

_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
_BUILD = os.environ.get("ORVANT_BUILD_DIR", os.path.join(_ROOT, "build"))


def _child(program):
    """Runs a child interpreter: its status (None when it did not end in time), stdout, stderr."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([os.path.join(_BUILD, "python"), _ROOT])
    try:
        p = subprocess.run(["/usr/bin/python3", "-c", program], env=env, capture_output=True, text=True,
                           timeout=120)
    except subprocess.TimeoutExpired as e:
        return None, e.stdout or "", e.stderr or ""
    return p.returncode, p.stdout, p.stderr


# The program's exit hooks, set up before the core is imported (the logging package registers its
# own as it is imported), and one after. `work` (defined by the case) runs in a daemon thread and
# sets `entered` once it is where the case wants it; then the program ends as `ending` says.
_PROGRAM = r"""
import atexit, logging, logging.handlers, os, signal, sys, threading, time
atexit.register(lambda: os.write(1, b"hook registered before the import ran\n"))
held = logging.handlers.MemoryHandler(1000, target=logging.StreamHandler(sys.stdout))
logging.getLogger("app").addHandler(held)
logging.getLogger("app").warning("a record the memory handler held")
from orvant.chunker.structured_element import StructuredElementChunker
from orvant.model import Element
atexit.register(lambda: os.write(1, b"hook registered after the import ran\n"))
entered = threading.Event()
records = [{"text": "word " * 40, "structure": "paragraph", "metadata": {"source": "a.docx", "source_type": "docx",
           "loaded_datetime": "2026-01-02 03:04:05"}}]
%(work)s
threading.Thread(target=work, daemon=True).start()
entered.wait()
%(ending)s
"""

HOOKS = ("hook registered before the import ran", "hook registered after the import ran",
         "a record the memory handler held")

# name: (ending, the status it asks for)
ENDINGS = {
    "sys.exit(3)": ("sys.exit(3)", 3),
    "an uncaught exception": ("raise ValueError('the program failed')", 1),
    "Ctrl-C": ("signal.raise_signal(signal.SIGINT)\ntime.sleep(60)", -signal.SIGINT),
    "the end of the program": ("", 0),
}

# The daemon thread is in the caller's code that the core calls back: it blocks for good, or it
# keeps taking the interpreter's lock back (so it does while the interpreter finalises).
CALLBACKS = {
    "an enricher that blocks": """
def enrich(chunk: Element, elements: list[Element]) -> Element:
    entered.set()
    threading.Event().wait()
    return chunk
work = lambda: StructuredElementChunker().chunk(records, enrich_chunk=enrich)
""",
    "an enricher that keeps waking": """
def enrich(chunk: Element, elements: list[Element]) -> Element:
    entered.set()
    while True:
        time.sleep(0.0005)
    return chunk
work = lambda: StructuredElementChunker().chunk(records, enrich_chunk=enrich)
""",
    "a text splitter that keeps waking": """
class Splitter:
    _chunk_size, _chunk_overlap = 1000, 0
    def split_text(self, text):
        entered.set()
        while True:
            sum(range(1000))
work = lambda: StructuredElementChunker(text_splitter=Splitter()).chunk(records)
""",
    "a merge combiner that blocks": """
from orvant.loader.pdf.pdf_loader_utils import merge_loaded_elements_by_coordinates
def combine(table: Element, duplicates: list[Element]) -> Element:
    entered.set()
    threading.Event().wait()
    return table
def on_page(text, structure):
    return Element.from_list_dict([{"text": text, "structure": structure, "metadata": dict(
        records[0]["metadata"], page_number=1, coordinates=[0, 100, 100, 0])}])
work = lambda: merge_loaded_elements_by_coordinates(on_page("| T |", "table"), on_page("T", "uncategorized"),
                                                    merge_element_with_duplicates=combine)
""",
    "removed components of the caller's own that block": """
from orvant.loader.html import HTMLFlatLoader
from orvant.loader.html.utils.removed_components import RemovedComponents
class Removed(RemovedComponents):
    def get_html_tags(self):
        entered.set()
        threading.Event().wait()
work = lambda: HTMLFlatLoader().load("<html><body><p>one</p><script>x</script></body></html>",
                                     removed_components=Removed())
""",
}

# The daemon thread is in the caller's code that a call into the core runs as it reads its
# arguments (the excluded structures' `in`), and blocks: the exit, its hooks run, waits for it a
# few seconds and then ends the process at once, with the status it knows then.
_BLOCKED_READING = """
class Excluded:
    def __contains__(self, structure):
        entered.set()
        threading.Event().wait()
work = lambda: StructuredElementChunker().chunk(records, excluded_structures=Excluded())
"""


def _ends(programs):
    """Each program's status and which of HOOKS wrote their line; the children's error output."""
    with ThreadPoolExecutor(4) as pool:
        ends = list(pool.map(_child, programs))
    return [(code, [h in out for h in HOOKS]) for code, out, _ in ends], "\n".join(err[-800:] for _, _, err in ends)


def test_a_program_ending_while_a_thread_is_in_the_callers_code_keeps_its_status_and_exit_hooks():
    cases = [(callback, ending) for callback in CALLBACKS for ending in ENDINGS]
    ends, errors = _ends([_PROGRAM % {"work": CALLBACKS[c], "ending": ENDINGS[e][0]} for c, e in cases])
    assert dict(zip(cases, ends)) == {(c, e): (ENDINGS[e][1], [True] * len(HOOKS)) for c, e in cases}, errors


def test_a_thread_blocked_in_the_callers_code_read_by_a_call_lets_the_exit_hooks_run():
    endings = ["an uncaught exception", "Ctrl-C", "the end of the program"]
    ends, errors = _ends([_PROGRAM % {"work": _BLOCKED_READING, "ending": ENDINGS[e][0]} for e in endings])
    assert dict(zip(endings, ends)) == {e: (ENDINGS[e][1], [True] * len(HOOKS)) for e in endings}, errors


# Every function of the binding library found alive in the process once the exit has begun (the
# collector's objects: the module's functions, the methods and properties of its classes, and those
# of classes made since the import, such as a SelectorList's iterator), called by a thread that
# starts then, is refused before it reads its arguments. The hook that calls them is registered
# before the core is imported, so it runs after the core's own.
_LATE_CALLS = r"""
import atexit, gc, json, threading, types
def late():
    functions = [o for o in gc.get_objects()
                 if isinstance(o, types.BuiltinFunctionType) and type(o.__self__).__name__ == "PyCapsule"]
    results = []
    def call_all():
        for f in functions:
            try:
                f()
                results.append((f.__name__, "ran"))
            except RuntimeError as e:
                results.append((f.__name__, str(e)))
            except BaseException as e:
                results.append((f.__name__, type(e).__name__))
    t = threading.Thread(target=call_all)
    t.start()
    t.join()
    print(json.dumps({"functions": sorted({name for name, _ in results}),
                      "not refused": sorted(n for n, r in results if r != "the interpreter is exiting")}))
atexit.register(late)
from orvant.platform.html import HtmlResponse
page = HtmlResponse("http://site.example/", body=b"<p>one</p><p>two</p>", encoding="utf-8")
first = next(iter(page.css("p")))
"""


def test_every_function_of_the_core_made_before_or_after_the_import_is_behind_the_exit_gate():
    code, out, err = _child(_LATE_CALLS)
    assert code == 0, err[-2000:]
    found = json.loads(out)
    assert "__next__" in found["functions"]
    assert found["not refused"] == []
