"""scripts/main-job as its user runs it: a file it cannot take ends the job with one line on stderr
naming the problem and a non-zero exit status, and no run leaves a temporary file behind."""

import glob
import gzip
import json
import os
import signal
import subprocess
import time

import pytest

_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
_SCRIPT = os.path.join(_ROOT, "scripts", "main-job")
_PDF = b"%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"


def _missing(folder):
    return folder / "absent.pdf"


def _gzipped(folder):
    path = folder / "report.pdf.gz"
    path.write_bytes(gzip.compress(_PDF + b"%%EOF\n"))
    return path


def _markdown(folder):
    path = folder / "notes.md"
    path.write_text("# Notes\n\nA paragraph of text, no PDF at all.\n")
    return path


def _folder(folder):
    path = folder / "a folder.pdf"
    path.mkdir()
    return path


def _damaged(folder):
    path = folder / "damaged.pdf"
    path.write_bytes(_PDF + b"\x00\xff" * 64)
    return path


# (case, input maker, words the one line holds)
BAD_INPUTS = [
    ("missing", _missing, "no such file"),
    ("gzip", _gzipped, "not a PDF file (gzip-compressed"),
    ("markdown", _markdown, "not a PDF file"),
    ("folder", _folder, "not a file"),
    ("damaged", _damaged, "damaged.pdf: "),
]


def run_job(tmp_path, *args):
    """Runs the script with its temporary files going to a folder of their own, returned with the
    finished process."""
    tmp = tmp_path / "tmpdir"
    tmp.mkdir()
    env = dict(os.environ, TMPDIR=str(tmp))
    done = subprocess.run([_SCRIPT, *map(str, args)], capture_output=True, text=True, env=env, cwd=tmp_path)
    return done, tmp


@pytest.mark.parametrize("case, make, words", BAD_INPUTS, ids=[c[0] for c in BAD_INPUTS])
def test_a_file_the_job_cannot_take_gets_one_line(tmp_path, case, make, words):
    inputs = tmp_path / "in"
    inputs.mkdir()
    path = make(inputs)
    done, tmp = run_job(tmp_path, path)
    assert done.returncode != 0
    assert done.stdout == ""
    lines = done.stderr.splitlines()
    assert len(lines) == 1, done.stderr
    assert lines[0].startswith("main-job: " + str(path)), lines[0]
    assert words in lines[0]
    assert "Traceback" not in done.stderr
    assert os.listdir(tmp) == []


def test_a_run_that_succeeds_leaves_no_temporary_folder(tmp_path):
    done, tmp = run_job(tmp_path)
    assert done.returncode == 0, done.stderr
    assert len(done.stderr.splitlines()) == 1, done.stderr
    assert done.stdout.lstrip().startswith("[")
    assert os.listdir(tmp) == []


def test_a_chosen_folder_keeps_the_chunks(tmp_path):
    out = tmp_path / "out"
    done, tmp = run_job(tmp_path, "--out", out)
    assert done.returncode == 0, done.stderr
    assert os.listdir(out) == ["chunks.json"]
    assert str(out / "chunks.json") in done.stderr
    assert os.listdir(tmp) == []


# ---- examples/main_job.py by itself: one exit status per kind of failure, and the one line

_EXAMPLE = os.path.join(_ROOT, "examples", "main_job.py")
_BUILD = os.environ.get("ORVANT_BUILD_DIR", os.path.join(_ROOT, "build"))
_TEXT = b"Tiny report text"


def _pdf_bytes(pages=1, lines=1):
    """A PDF of `pages` pages that say _TEXT on each of their `lines` lines: catalog, page tree,
    font, then each page and its content, in that order."""
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(b"%d 0 R" % (4 + 2 * i) for i in range(pages)), pages),
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ]
    content = b"\n".join(b"BT /F1 12 Tf 72 %d Td (%s) Tj ET" % (720 - 16 * line, _TEXT) for line in range(lines))
    for page in range(pages):
        objects += [
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >>"
            b" /Contents %d 0 R >>" % (5 + 2 * page),
            b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content),
        ]
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (number, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


def _file(name, content):
    def make(folder):
        path = folder / name
        path.write_bytes(content)
        return path
    return make


def _cut_off(folder):
    """The PDF cut off inside its page tree, before the page object."""
    whole = _pdf_bytes()
    path = folder / "cut.pdf"
    path.write_bytes(whole[:whole.index(b"4 0 obj")])
    return path


# (case, input maker, exit status, words the one stderr line holds, words it must not hold)
STATUSES = [
    ("pdf without suffix", _file("noext", _pdf_bytes()), 0, "noext: 1 elements", "extension"),
    ("empty file", _file("empty.pdf", b""), 3, "empty file, not a PDF", "Error"),
    ("only the header", _file("header.pdf", b"%PDF-1.4"), 3, "truncated PDF", "Error"),
    ("truncated", _cut_off, 3, "truncated PDF", "page tree"),
    ("damaged", _file("damaged.pdf", b"%PDF-1.4\n" + b"\x00\xff" * 64 + b"\nstartxref\n9\n%%EOF\n"), 3,
     "DamagedPDFError", "truncated"),
    ("missing", lambda folder: folder / "absent.pdf", 2, "no such file", "Error"),
    ("folder", lambda folder: (folder / "a folder").mkdir() or folder / "a folder", 2, "not a file", "Error"),
    ("not a PDF", _file("notes.txt", b"Plain notes, no PDF at all.\n"), 3, "not a PDF file", "Error"),
]


@pytest.mark.parametrize("case, make, status, words, not_words", STATUSES, ids=[c[0] for c in STATUSES])
def test_each_kind_of_input_gets_its_status_and_one_line(tmp_path, case, make, status, words, not_words):
    inputs = tmp_path / "in"
    inputs.mkdir()
    path = make(inputs)
    tmp = tmp_path / "tmpdir"
    tmp.mkdir()
    env = dict(os.environ, TMPDIR=str(tmp), PYTHONPATH=os.pathsep.join([_ROOT, os.path.join(_BUILD, "python")]))
    done = subprocess.run(["/usr/bin/python3", _EXAMPLE, str(path)], capture_output=True, text=True, env=env,
                          cwd=tmp_path)
    lines = done.stderr.splitlines()
    assert (done.returncode, len(lines)) == (status, 1), done.stderr
    assert words in lines[0] and not_words not in lines[0], lines[0]
    assert os.listdir(tmp) == []
    if status:
        assert done.stdout == ""
        assert lines[0].startswith(f"main-job: {path}: "), lines[0]
    else:
        chunks = json.loads(done.stdout)
        assert _TEXT.decode() in chunks[0]["text"]
        assert {chunk["metadata"]["source"] for chunk in chunks} == {path.name}


def test_a_bad_argument_gets_its_status_and_one_line(tmp_path):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([_ROOT, os.path.join(_BUILD, "python")]))
    done = subprocess.run(["/usr/bin/python3", _EXAMPLE, "--no-such-option", "x.pdf"], capture_output=True,
                          text=True, env=env, cwd=tmp_path)
    assert (done.returncode, done.stdout) == (2, "")
    lines = done.stderr.splitlines()
    assert len(lines) == 1 and lines[0].startswith("main-job: ") and "--no-such-option" in lines[0], done.stderr


# ---- a signal that stops the job while it reads: the job's temporary folder goes with it

# A manual long enough that the job is still reading it when the signal comes.
_MANUAL_PAGES = 2000
_MANUAL_LINES = 40
# The set-up and the start of the read come well within this.
_STARTED_WITHIN = 600

STOPPING = [signal.SIGTERM, signal.SIGHUP, signal.SIGINT]


@pytest.mark.parametrize("signum", STOPPING, ids=[s.name for s in STOPPING])
def test_a_signal_while_reading_leaves_nothing_behind(tmp_path, signum):
    manual = tmp_path / "manual"
    manual.write_bytes(_pdf_bytes(_MANUAL_PAGES, _MANUAL_LINES))
    tmp = tmp_path / "tmpdir"
    tmp.mkdir()
    job = subprocess.Popen([_SCRIPT, str(manual)], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                           env=dict(os.environ, TMPDIR=str(tmp)), cwd=tmp_path)
    try:
        # The link the loaders read the manual by is there while they read it.
        deadline = time.monotonic() + _STARTED_WITHIN
        while not glob.glob(str(tmp / "orvant-main-job-*" / "*.pdf")):
            assert job.poll() is None, job.stderr.read()
            assert time.monotonic() < deadline, "the job did not start reading"
            time.sleep(0.01)
        job.send_signal(signum)
        _, err = job.communicate(timeout=_STARTED_WITHIN)
    finally:
        if job.poll() is None:
            job.kill()
            job.communicate()
    assert job.returncode == 128 + signum, err
    lines = err.splitlines()
    assert len(lines) == 1 and lines[0].startswith("main-job: ") and signum.name in lines[0], err
    assert os.listdir(tmp) == []
