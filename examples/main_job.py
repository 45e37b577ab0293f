"""The main job: one PDF through the whole road to chunk records.

    scripts/main-job [FILE.pdf] [--out FOLDER]

PipelineLoader(PDFMinerLoader, PDFPlumberLoader) reads the text boxes and the ruled tables (the
tables take the place of the text boxes inside them); PipelineParser(PDFParser,
TableCaptionParser) gives every element its structure and captions the tables;
StructuredElementChunker cuts the result into chunks with ids, neighbour links, heading context
and page positions. The chunk records are saved with save_to_json (into --out, else into a temporary
folder removed at the end), read back to check that they survive the file unchanged, and printed
as JSON. Without a file, the generated sample report of the test fixtures is used.

A file is a PDF by its content, whatever its name: one whose name does not end in ".pdf" is given
to the loaders under a name that does (a link in a temporary folder), its records keeping its own
name. A job that cannot be done ends with one line on stderr and its exit status says why:
  2  a bad argument, or an input the job cannot get at (missing, not a file, unreadable);
  3  a file that holds no readable PDF (empty, not a PDF, truncated, damaged, or encrypted);
  1  any other failure on the way.
SIGINT, SIGTERM and SIGHUP stop the job as a failure (its temporary folder removed, one line on
stderr), and it then ends by that same signal: the shell shows 128 plus its number (130, 143, 129)
and a shell loop stops. A signal the job inherited as ignored stays ignored; one that comes once the
records are out is ignored too (the job removes its folder and exits 0).
"""

import argparse
import contextlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile

from orvant._core.platform.pdf import PDFError
from orvant.chunker.structured_element.structured_element_chunker import StructuredElementChunker
from orvant.loader.pdf.pdf_miner_loader import PDFMinerLoader
from orvant.loader.pdf.pdf_plumber_loader import PDFPlumberLoader
from orvant.loader.pipeline_loader import PipelineLoader
from orvant.parser.document.pdf_parser import PDFParser
from orvant.parser.pipeline_parser import PipelineParser
from orvant.parser.table.table_caption_parser import TableCaptionParser
from orvant.utils.file_utils import read_json_file, save_to_json

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Exit statuses.
FAILED = 1
BAD_INPUT = 2
NO_READABLE_PDF = 3

# The signals that stop the job, as a failure.
STOPPING = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)

# A PDF reader looks for the file's header in its first KiB and for its end in its last.
HEAD_BYTES = 1024
TAIL_BYTES = 1024


def sample_pdf():
    out = os.path.join(ROOT, "tests", "fixtures", "out")
    path = os.path.join(out, "pdf_report.pdf")
    if not os.path.exists(path):
        subprocess.run([sys.executable, os.path.join(ROOT, "tests", "fixtures", "gen_pdf.py"), out], check=True)
    return path


def loader_source(path, work_dir):
    """The name the loaders read the PDF `path` by: the loaders take a file by its ".pdf" name, so a
    PDF named otherwise goes to them as a link of that name in `work_dir`."""
    if path.rsplit(".", 1)[-1].upper() == "PDF":
        return path
    link = os.path.join(work_dir, "document.pdf")
    os.symlink(os.path.abspath(path), link)
    return link


def run(path, source):
    """The road over the PDF `path`, read through `source`; the records name `path`. A link as
    `source` is taken away once the loaders have read the file (each opens it by that name)."""
    loaders = PipelineLoader()
    loaders.add_loader(PDFMinerLoader())
    loaders.add_loader(PDFPlumberLoader())
    parsers = PipelineParser()
    parsers.add_parser(PDFParser())
    parsers.add_parser(TableCaptionParser())
    loaded = loaders.load(source, original_source=path)
    if source != path:
        os.unlink(source)
    elements = parsers.parse(loaded)
    return elements, StructuredElementChunker().chunk(elements)


def problem_with(path):
    """Why `path` cannot go through the road, as (exit status, text), or None when it may."""
    if not os.path.exists(path):
        return BAD_INPUT, f"{path}: no such file"
    if not os.path.isfile(path):
        return BAD_INPUT, f"{path}: not a file"
    try:
        with open(path, "rb") as f:
            head = f.read(HEAD_BYTES)
    except OSError as e:
        return BAD_INPUT, f"{path}: cannot be read: {e.strerror or e}"
    if not head:
        return NO_READABLE_PDF, f"{path}: empty file, not a PDF"
    if b"%PDF-" not in head:
        kind = " (gzip-compressed: decompress it first)" if head.startswith(b"\x1f\x8b") else ""
        return NO_READABLE_PDF, f"{path}: not a PDF file{kind}"
    return None


def is_truncated(path):
    """Whether the PDF `path` was cut off: its last KiB holds neither its end marker (%%EOF) nor
    the pointer to its cross-reference table (startxref) that comes just before it."""
    try:
        with open(path, "rb") as f:
            f.seek(0, os.SEEK_END)
            f.seek(max(0, f.tell() - TAIL_BYTES))
            tail = f.read()
    except OSError:
        return False
    return b"%%EOF" not in tail and b"startxref" not in tail


def failure(path, source, e):
    """The exit status and the text for the road's failure `e` on the PDF `path` read through
    `source`."""
    said = one_line(e).replace(source, path)
    if isinstance(e, PDFError):
        if is_truncated(path):
            return NO_READABLE_PDF, f"{path}: truncated PDF: the file stops before its end (%%EOF)"
        return NO_READABLE_PDF, f"{path}: {type(e).__name__}: {said}"
    if isinstance(e, OSError):
        return BAD_INPUT, f"{path}: cannot be read: {one_line(e.strerror or said)}"
    return FAILED, f"{path}: {type(e).__name__}: {said}"


def one_line(text):
    return " ".join(str(text).split())


class Stopped(BaseException):
    """The job was sent one of the STOPPING signals: raised where it runs, so that it unwinds as
    from a failure and its temporary folder goes (not an Exception: no failure handler takes it)."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


class Stop:
    """What the STOPPING signals have done so far (their handler runs in the main thread only)."""
    # The first signal that came before the records were out: the job ends by it.
    signum = None
    # While set, a signal is noted, not raised: a stop is under way, or the folder is made or removed.
    held = False
    # Once set, a signal is ignored: the job has given its records and finishes.
    records_out = False


def on_signal(signum, frame):
    if Stop.records_out:
        return
    if Stop.signum is None:
        Stop.signum = signum
    if not Stop.held:
        Stop.held = True  # one stop at a time: a second signal must not cut the clean-up short
        raise Stopped(signum)


@contextlib.contextmanager
def work_folder():
    """A temporary folder for the job, removed at the end. Signals are held while it is made and
    while it is removed, so that none leaves it behind: one that comes while it is made stops the job
    right after (the folder then goes), one that comes while it goes stops the job once it is gone."""
    Stop.held = True
    path = tempfile.mkdtemp(prefix="orvant-main-job-")
    try:
        Stop.held = False
        if Stop.signum is not None:
            raise Stopped(Stop.signum)
        yield path
    finally:
        Stop.held = True
        shutil.rmtree(path, ignore_errors=True)


def end_by(signum):
    """Ends the process by the signal `signum` with its default action, as a job the signal killed:
    the shell's status for it is 128 plus its number, and a shell loop stops (it stops only for a
    child killed by the signal, not for one that exits with that status). What stdout still holds of
    records cut short is dropped: flushed, it could hold the job up on a reader that stopped reading."""
    signal.signal(signum, signal.SIG_DFL)
    os.kill(os.getpid(), signum)
    return 128 + signum


class Arguments(argparse.ArgumentParser):
    def error(self, message):  # one line, as every failure of the job
        print(f"main-job: {message}", file=sys.stderr)
        sys.exit(BAD_INPUT)


def main(argv):
    for signum in STOPPING:
        # A signal inherited as ignored stays so: nohup's SIGHUP, the SIGINT of a job that a script
        # runs in the background.
        if signal.getsignal(signum) != signal.SIG_IGN:
            signal.signal(signum, on_signal)
    try:
        status = job(argv)
    except Stopped:
        status = FAILED
    # A signal noted while the folder went, after a failure, stops the job too: only the records
    # being out make a job done.
    if Stop.signum is not None and not Stop.records_out:
        try:
            print(f"main-job: stopped by {signal.Signals(Stop.signum).name}", file=sys.stderr)
        except OSError:
            pass
        return end_by(Stop.signum)
    return status


def job(argv):
    args = Arguments(description=__doc__.splitlines()[0])
    args.add_argument("pdf", nargs="?", help="the PDF to process (default: a generated sample report)")
    args.add_argument("--out", help="folder for chunks.json (default: a temporary folder, removed at the end)")
    opts = args.parse_args(argv[1:])
    if opts.pdf is not None:
        problem = problem_with(opts.pdf)
        if problem:
            status, text = problem
            print(f"main-job: {text}", file=sys.stderr)
            return status
    try:
        path = opts.pdf or sample_pdf()
        with work_folder() as work_dir:
            source = loader_source(path, work_dir)
            try:
                elements, chunks = run(path, source)
            except Exception as e:  # one line naming the file and the failure, no traceback
                status, text = failure(opts.pdf or "the sample report", source, e)
                print(f"main-job: {text}", file=sys.stderr)
                return status
            return save_and_print(path, elements, chunks, opts.out or work_dir, kept=bool(opts.out))
    except Exception as e:
        print(f"main-job: {opts.pdf or 'the sample report'}: {type(e).__name__}: {one_line(e)}", file=sys.stderr)
        return FAILED


def save_and_print(path, elements, chunks, out_dir, kept=True):
    save_to_json(chunks, out_dir, "chunks")
    saved = os.path.join(out_dir, "chunks.json")
    if read_json_file(saved) != json.loads(json.dumps(chunks)):
        print("main-job: the chunk records read back differ from those saved", file=sys.stderr)
        return FAILED
    print(json.dumps(chunks, indent=2, ensure_ascii=False))
    sys.stdout.flush()
    # The records are out: the job is done. A signal that comes from here on is ignored, so that it
    # neither cuts the removal of the temporary folder short nor fails a job that gave its records:
    # the job ends as it would have, the folder removed, with status 0.
    Stop.records_out = True
    structures = {}
    for e in elements:
        structures[e["structure"]] = structures.get(e["structure"], 0) + 1
    where = f", saved to {saved}" if kept else ""
    print(f"{os.path.basename(path)}: {len(elements)} elements {structures} -> {len(chunks)} chunks{where}",
          file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
