"""scripts/main-job as its user runs it: a file it cannot take ends the job with one line on stderr
naming the problem and a non-zero exit status, and no run leaves a temporary file behind."""

import gzip
import os
import subprocess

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
