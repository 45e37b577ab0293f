"""The whole PDF road side by side with its peers, on the eight real manuals Debian ships under
/usr/share/doc (736 pages, gunzipped into a temporary folder).

    ORVANT_BUILD_DIR=build /usr/bin/python3 bench/pdf_road_bench.py [ROUNDS]

The road: PipelineLoader(PDFMinerLoader, PDFPlumberLoader) -> PipelineParser(PDFParser,
TableCaptionParser) -> StructuredElementChunker. Reported, each as a ratio:

  1. wall time of the road over the corpus against pdfminer.six's extract_pages over the same
     pages (layout analysis alone, default settings);
  2. a whole process running the road on the valgrind manual (python3 -c, imports included)
     against a whole `pdftotext -layout FILE -` process on it;
  3. four roads over the corpus in four Python threads at once against the same four one after
     another (the machine is shared: the load average is printed beside);
  4. peak memory of a process running the road on the valgrind manual, over the interpreter's
     baseline (the process with orvant imported, before the road), against the size of the chunk
     records the road returns. Each measure runs in a fresh process of its own, so nothing an
     earlier run left in the allocators counts. Peaks are the kernel's high-water mark of the
     process's resident memory (VmHWM in /proc/self/status), which counts every page: the host's
     objects, the core's heaps and page threads, and the pages of code and read-only data the road
     touches for the first time (shared libraries and the module; printed apart, as "code pages":
     a cost of the first road in a process, not of the document). The records' size is a walk
     over them with sys.getsizeof counting every object once (dicts, lists, tuples, strings,
     numbers): the memory Python itself holds for them, without its allocators' own overhead.
     A second process runs the same stages by hand, each holding what the pipelines hold while it
     runs (the loader's input, the caller's elements while the parsers and the chunker run), and
     prints the high-water mark and the resident memory after each stage, and the floor: the
     elements and the chunks, which the caller holds at once while the chunker runs.

  5. the time one road over the corpus holds the GIL, by stage: a probe thread spinning in Python
     beside the road (with a short switch interval) counts the time it is kept from running; the
     same probe beside a worker that holds no GIL for as long gives the floor of that count (the
     machine's own scheduling), printed beside.

Also printed: where the road's wall time goes (loaders, parsers, chunker) and the share of it the
table loader takes after the text loader.
"""

import os
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("ORVANT_BUILD_DIR", os.path.join(ROOT, "build"))
sys.path[:0] = [os.path.join(BUILD, "python"), ROOT]

from pdf_manuals import MANUALS, materialise  # noqa: E402

VALGRIND = "valgrind_manual.pdf"

ROAD = """
from orvant.chunker.structured_element.structured_element_chunker import StructuredElementChunker
from orvant.loader.pdf.pdf_miner_loader import PDFMinerLoader
from orvant.loader.pdf.pdf_plumber_loader import PDFPlumberLoader
from orvant.loader.pipeline_loader import PipelineLoader
from orvant.parser.document.pdf_parser import PDFParser
from orvant.parser.pipeline_parser import PipelineParser
from orvant.parser.table.table_caption_parser import TableCaptionParser


def road(path, times=None, marks=None):
    loaders = PipelineLoader()
    loaders.add_loader(PDFMinerLoader())
    loaders.add_loader(PDFPlumberLoader())
    parsers = PipelineParser()
    parsers.add_parser(PDFParser())
    parsers.add_parser(TableCaptionParser())
    t0 = time.perf_counter()
    elements = loaders.load(path)
    t1 = time.perf_counter()
    elements = parsers.parse(elements)
    t2 = time.perf_counter()
    chunks = StructuredElementChunker().chunk(elements)
    t3 = time.perf_counter()
    if times is not None:
        times[0] += t1 - t0
        times[1] += t2 - t1
        times[2] += t3 - t2
    if marks is not None:
        marks.append((t0, t1, t2, t3))
    return chunks
"""

MEMORY_CHILD = """
import sys, time
sys.path[:0] = %r
%s
def status(key):
    return int([l for l in open("/proc/self/status") if l.startswith(key + ":")][0].split()[1]) * 1024

def deep_size(obj):
    seen, stack, total = set(), [obj], 0
    while stack:
        o = stack.pop()
        if id(o) in seen:
            continue
        seen.add(id(o))
        total += sys.getsizeof(o)
        if isinstance(o, dict):
            stack.extend(o.keys())
            stack.extend(o.values())
        elif isinstance(o, (list, tuple)):
            stack.extend(o)
    return total

base, base_file = status("VmHWM"), status("RssFile")
chunks = road(%r)
peak, code = status("VmHWM"), status("RssFile") - base_file
print(base, peak, code, deep_size(chunks), len(chunks))
"""

# The road's stages one by one, each called as the pipelines call it (the records of one of our
# stages handed over to the next) and holding what the pipelines hold while it runs.
STAGES_CHILD = """
import sys
sys.path[:0] = %r
from orvant.chunker.structured_element.structured_element_chunker import StructuredElementChunker
from orvant.loader.pdf.pdf_miner_loader import PDFMinerLoader
from orvant.loader.pdf.pdf_plumber_loader import PDFPlumberLoader
from orvant.parser.document.pdf_parser import PDFParser
from orvant.parser.table.table_caption_parser import TableCaptionParser
try:
    from orvant.utils.stage_handover import handed_over_form
except ImportError:  # a build from before the hand-over: the pipelines called every stage as a caller does
    def handed_over_form(stage, method):
        return getattr(stage, method)
%s
path = %r
marks = [("baseline", status("VmHWM"), status("VmRSS"))]
def mark(name):
    marks.append((name, status("VmHWM"), status("VmRSS")))
text = PDFMinerLoader().load(path)
mark("text loader")
# The loader pipeline still holds text.
merged = handed_over_form(PDFPlumberLoader(), "load")(source=path, loaded_elements=text)
del text
mark("table loader and merge")
parsed = PDFParser().parse(merged)  # the caller holds merged until the parser pipeline returns
mark("PDFParser")
elements = handed_over_form(TableCaptionParser(), "parse")(loaded_elements=parsed)
del parsed, merged
mark("TableCaptionParser")
chunks = StructuredElementChunker().chunk(elements)  # the caller holds elements
mark("chunker")
for name, hwm, rss in marks:
    print(name, hwm, rss)
print("floor", deep_size(elements) + deep_size(chunks), deep_size(chunks))
"""


def gil_held(work, stages=None):
    """Seconds a probe thread spinning in Python is kept from running while `work` runs in another
    thread; with `stages` (the (t0, t1, t2, t3) marks `work` appends), also split by the stage the
    wait began in."""
    done = threading.Event()
    waits, split = 0.0, [0.0, 0.0, 0.0]

    def run():
        try:
            work()
        finally:
            done.set()

    interval = sys.getswitchinterval()
    sys.setswitchinterval(2e-5)
    gaps = []
    try:
        th = threading.Thread(target=run)
        th.start()
        last = time.perf_counter()
        while not done.is_set():
            now = time.perf_counter()
            if now - last > 1e-5:
                gaps.append((last, now))
            last = now
        th.join()
    finally:
        sys.setswitchinterval(interval)
    for a, b in gaps:
        waits += b - a
        for t in stages or ():
            for k in range(3):
                if t[k] <= a < t[k + 1]:
                    split[k] += b - a
    return waits, split


def corpus(folder):
    return [materialise(m, folder) for m in MANUALS]


def best_of(rounds, fn):
    best = float("inf")
    for _ in range(rounds):
        t = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t)
    return best


def load():
    return "%.2f" % os.getloadavg()[0]


def four_times(rounds, work):
    """Best times of `work` done four times one after another, and four times at once in four
    threads; with the load average after the first."""
    serial = best_of(rounds, lambda: [work() for _ in range(4)])
    load_serial = load()

    def together():
        threads = [threading.Thread(target=work) for _ in range(4)]
        for th in threads:
            th.start()
        for th in threads:
            th.join()

    return serial, best_of(rounds, together), load_serial


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    paths_py = [os.path.join(BUILD, "python"), ROOT]
    ns = {"time": time}
    exec(ROAD, ns)
    road = ns["road"]
    from orvant import _core
    from pdfminer.high_level import extract_pages
    from pdfminer.pdfpage import PDFPage

    with tempfile.TemporaryDirectory() as tmp:
        paths = corpus(tmp)
        time.sleep(0.2)  # the copies settle (see the table page cache)
        pages = 0
        for p in paths:
            with open(p, "rb") as f:
                pages += sum(1 for _ in PDFPage.get_pages(f))
        print("corpus: %d manuals, %d pages; page threads: %d; cores: %d"
              % (len(paths), pages, _core.platform.pdf.page_pool_threads(), os.cpu_count()))

        # 1. The road against pdfminer.six's layout analysis, wall time over the corpus.
        for p in paths:
            road(p)  # warm: file cache, imports
        times = [0.0, 0.0, 0.0]
        ours = best_of(rounds, lambda: [road(p) for p in paths])
        for p in paths:
            road(p, times)
        la = load()
        t = time.perf_counter()
        for p in paths:
            for _ in extract_pages(p):
                pass
        miner = time.perf_counter() - t
        print("1. road over the corpus: %.3f s (%.0f pages/s); pdfminer.six extract_pages: %.2f s; "
              "ratio %.1fx (load %s)" % (ours, pages / ours, miner, miner / ours, la))
        print("   road time: loaders %.3f s, parsers %.3f s, chunker %.3f s"
              % tuple(times))
        from orvant.loader.pdf.pdf_miner_loader import PDFMinerLoader
        from orvant.loader.pdf.pdf_plumber_loader import PDFPlumberLoader
        text_t = best_of(rounds, lambda: [PDFMinerLoader().load(p) for p in paths])
        table_t = best_of(rounds, lambda: [PDFPlumberLoader().load(p) for p in paths])
        print("   PDFMinerLoader over the corpus: %.3f s; PDFPlumberLoader after it: %.4f s" % (text_t, table_t))

        # 2. Whole processes on the valgrind manual.
        valgrind = os.path.join(tmp, VALGRIND)
        code = "import sys, time; sys.path[:0] = %r\n%s\nroad(%r)" % (paths_py, ROAD, valgrind)

        def run(cmd):
            subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)

        ours_p = best_of(rounds, lambda: run([sys.executable, "-c", code]))
        poppler = best_of(rounds, lambda: run(["pdftotext", "-layout", valgrind, "-"]))
        print("2. valgrind manual, whole process: road %.3f s; pdftotext -layout %.3f s; ratio %.2fx (load %s)"
              % (ours_p, poppler, poppler / ours_p, load()))

        # 3. Four roads at once in four threads against four one after another.
        serial, parallel, la_serial = four_times(rounds, lambda: [road(p) for p in paths])
        print("3. four roads over the corpus: one after another %.3f s; in four threads %.3f s; "
              "speedup %.2fx (load %s / %s)" % (serial, parallel, serial / parallel, la_serial, load()))
        text_serial, text_parallel, _ = four_times(rounds, lambda: [PDFMinerLoader().load(p) for p in paths])
        print("   four PDFMinerLoader passes: one after another %.3f s; in four threads %.3f s; speedup %.2fx"
              % (text_serial, text_parallel, text_serial / text_parallel))

        # 4. Peak memory of the road on the valgrind manual.
        child = MEMORY_CHILD % (paths_py, ROAD, valgrind)
        out = subprocess.run([sys.executable, "-c", child], check=True, capture_output=True, text=True).stdout.split()
        base, peak, code, size, count = (int(x) for x in out)
        print("4. valgrind manual: baseline %.1f MB, peak %.1f MB, growth %.1f MB (code pages %.1f MB of it); "
              "%d chunk records of %.1f MB; growth / records %.2f (target at most 1.5)"
              % (base / 1e6, peak / 1e6, (peak - base) / 1e6, code / 1e6, count, size / 1e6, (peak - base) / size))
        helpers = MEMORY_CHILD.split("base, base_file")[0].split("%s", 1)[1]
        stages = STAGES_CHILD % (paths_py, helpers, valgrind)
        lines = subprocess.run([sys.executable, "-c", stages], check=True, capture_output=True,
                               text=True).stdout.splitlines()
        marks = [(n.rsplit(" ", 2)[0], int(n.rsplit(" ", 2)[1]), int(n.rsplit(" ", 2)[2])) for n in lines[:-1]]
        floor, chunk_size = (int(x) for x in lines[-1].split()[1:])
        print("   stage by stage (peak growth during the stage; resident memory after it, over the baseline):")
        for (_, hwm0, _), (name, hwm, rss) in zip(marks, marks[1:]):
            print("     %-24s peak +%5.1f MB   after +%5.1f MB" % (name, (hwm - hwm0) / 1e6, (rss - marks[0][2]) / 1e6))
        top = marks[-1][1] - marks[0][1]
        print("   floor: elements and chunks at once %.1f MB = %.2f x the chunk records; growth %.1f MB = %.2f x the floor"
              % (floor / 1e6, floor / chunk_size, top / 1e6, top / floor))

        # 5. The GIL held by one road over the corpus (the best of the rounds).
        best = None
        for _ in range(max(rounds, 3)):
            marks = []
            t = time.perf_counter()
            held, split = gil_held(lambda: [road(p, marks=marks) for p in paths], marks)
            wall = time.perf_counter() - t
            if best is None or held < best[0]:
                best = (held, split, wall)
        held, split, wall = best
        floor_held = min(gil_held(lambda: time.sleep(wall))[0] for _ in range(max(rounds, 3)))
        print("5. GIL held by one road over the corpus: %.3f s of %.3f s (loaders %.3f s, parsers %.3f s, chunker "
              "%.3f s); the probe's floor beside a worker holding no GIL as long: %.3f s (load %s)"
              % (held, wall, split[0], split[1], split[2], floor_held, load()))


if __name__ == "__main__":
    main()
