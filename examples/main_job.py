"""The main job: one PDF through the whole road to chunk records.

    scripts/main-job [FILE.pdf] [--out FOLDER]

PipelineLoader(PDFMinerLoader, PDFPlumberLoader) reads the text boxes and the ruled tables (the
tables take the place of the text boxes inside them); PipelineParser(PDFParser,
TableCaptionParser) gives every element its structure and captions the tables;
StructuredElementChunker cuts the result into chunks with ids, neighbour links, heading context
and page positions. The chunk records are saved with save_to_json (into --out, else into a temporary
folder removed at the end), read back to check that they survive the file unchanged, and printed
as JSON. Without a file, the generated sample report of the test fixtures is used. A file that is
missing or no PDF, or a failure on the way, ends the job with one line on stderr and a non-zero
exit status.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

from orvant.chunker.structured_element.structured_element_chunker import StructuredElementChunker
from orvant.loader.pdf.pdf_miner_loader import PDFMinerLoader
from orvant.loader.pdf.pdf_plumber_loader import PDFPlumberLoader
from orvant.loader.pipeline_loader import PipelineLoader
from orvant.parser.document.pdf_parser import PDFParser
from orvant.parser.pipeline_parser import PipelineParser
from orvant.parser.table.table_caption_parser import TableCaptionParser
from orvant.utils.file_utils import read_json_file, save_to_json

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def sample_pdf():
    out = os.path.join(ROOT, "tests", "fixtures", "out")
    path = os.path.join(out, "pdf_report.pdf")
    if not os.path.exists(path):
        subprocess.run([sys.executable, os.path.join(ROOT, "tests", "fixtures", "gen_pdf.py"), out], check=True)
    return path


def run(path):
    loaders = PipelineLoader()
    loaders.add_loader(PDFMinerLoader())
    loaders.add_loader(PDFPlumberLoader())
    parsers = PipelineParser()
    parsers.add_parser(PDFParser())
    parsers.add_parser(TableCaptionParser())
    elements = parsers.parse(loaders.load(path))
    return elements, StructuredElementChunker().chunk(elements)


def problem_with(path):
    """Why `path` cannot go through the road ("" when it may)."""
    if not os.path.exists(path):
        return f"{path}: no such file"
    if not os.path.isfile(path):
        return f"{path}: not a file"
    try:
        with open(path, "rb") as f:
            head = f.read(1024)
    except OSError as e:
        return f"{path}: cannot be read: {e.strerror or e}"
    if b"%PDF-" not in head:
        kind = " (gzip-compressed: decompress it first)" if head.startswith(b"\x1f\x8b") else ""
        return f"{path}: not a PDF file{kind}"
    return ""


def one_line(text):
    return " ".join(str(text).split())


def main(argv):
    args = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    args.add_argument("pdf", nargs="?", help="the PDF to process (default: a generated sample report)")
    args.add_argument("--out", help="folder for chunks.json (default: a temporary folder, removed at the end)")
    opts = args.parse_args(argv[1:])
    if opts.pdf is not None:
        problem = problem_with(opts.pdf)
        if problem:
            print(f"main-job: {problem}", file=sys.stderr)
            return 2
    try:
        path = opts.pdf or sample_pdf()
        elements, chunks = run(path)
        if opts.out:
            return save_and_print(path, elements, chunks, opts.out)
        with tempfile.TemporaryDirectory(prefix="orvant-main-job-") as out_dir:
            return save_and_print(path, elements, chunks, out_dir, kept=False)
    except Exception as e:  # one line naming the file and the failure, no traceback
        print(f"main-job: {opts.pdf or 'the sample report'}: {type(e).__name__}: {one_line(e)}", file=sys.stderr)
        return 1


def save_and_print(path, elements, chunks, out_dir, kept=True):
    save_to_json(chunks, out_dir, "chunks")
    saved = os.path.join(out_dir, "chunks.json")
    if read_json_file(saved) != json.loads(json.dumps(chunks)):
        print("main-job: the chunk records read back differ from those saved", file=sys.stderr)
        return 1
    print(json.dumps(chunks, indent=2, ensure_ascii=False))
    structures = {}
    for e in elements:
        structures[e["structure"]] = structures.get(e["structure"], 0) + 1
    where = f", saved to {saved}" if kept else ""
    print(f"{os.path.basename(path)}: {len(elements)} elements {structures} -> {len(chunks)} chunks{where}",
          file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
