"""scripts/main-job as its user runs it: a file it cannot take ends the job with one line on stderr
naming the problem and a non-zero exit status, and no run leaves a temporary file behind."""

import glob
import gzip
import json
import os
import shutil
import signal
import subprocess
import threading

import pytest

from tests.processes import came_true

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


# ---- the shell's signals: one that stops the job ends it by that same signal (the shell shows 128
# plus its number, and a shell loop stops only for a job killed by its signal), its temporary files
# removed; one the job inherited as ignored stays ignored, and one that comes once the records are
# out leaves the job done

# A manual long enough that the job is still reading it when the signal comes.
_MANUAL_PAGES = 2000
_MANUAL_LINES = 40
# The set-up (the first run compiles) and the job come well within this.
_ENDED_WITHIN = 600


def _job(root, manual, folder):
    return [os.path.join(root, "scripts", "main-job"), str(manual)]


def _under_nohup(root, manual, folder):
    return ["nohup", *_job(root, manual, folder)]


def _ignoring_sigint(root, manual, folder):
    """Started as a script starts a job in the background: with SIGINT ignored."""
    return ["sh", "-c", 'trap "" INT; exec "$0" "$@"', *_job(root, manual, folder)]


def _in_a_loop(root, manual, folder):
    """Three jobs one after another in a shell loop, each writing a line to `folder`/ran first."""
    return ["bash", "-c", 'for i in 1 2 3; do echo "$i" >>"$0/ran"; "$1" "$2"; done', str(folder),
            *_job(root, manual, folder)]


def _with_setup_stopped_in(folder):
    """A copy of the script in `folder` whose set-up goes on until it is stopped: its first step
    writes its process id to `folder`/step and waits. Returns the root of the copy."""
    scripts = folder / "root" / "scripts"
    scripts.mkdir(parents=True)
    for name in ("main-job", "env.sh"):
        shutil.copyfile(os.path.join(_ROOT, "scripts", name), scripts / name)
    step = folder / "step"
    (scripts / "install-deps").write_text(f'#!/bin/sh\necho $$ >"{step}.part" && mv "{step}.part" "{step}" && '
                                          "exec sleep infinity\n")
    (scripts / "build").write_text("#!/bin/sh\nexit 1\n")
    for name in ("main-job", "install-deps", "build"):
        (scripts / name).chmod(0o755)
    built = folder / "root" / "build" / "python" / "orvant"  # no first-run line
    built.mkdir(parents=True)
    (built / "_core-built.so").write_bytes(b"")
    return folder / "root"


def _still_waits(step):
    """Whether the set-up step of process id `step` runs still."""
    try:
        with open(f"/proc/{step}/cmdline", "rb") as cmdline:
            return cmdline.read() == b"sleep\0infinity\0"
    except OSError:
        return False


def _reading(job, tmp, folder):
    """The link the loaders read the manual by is there while they read it."""
    return glob.glob(str(tmp / "orvant-main-job-*" / "*.pdf"))


def _setting_up(job, tmp, folder):
    return (folder / "step").exists()


def _records_out(job, tmp, folder):
    """The job waits to write to its stderr, a pipe kept full, after its records: the one line that
    follows them."""
    try:
        with open(f"/proc/{job.pid}/wchan") as wchan, open(f"/proc/{job.pid}/syscall") as call:
            waits, args = wchan.read(), call.read().split()
    except OSError:
        return False
    return "pipe_write" in waits and args[1:2] == ["0x2"]


# (case, how the job is started, when the signal comes, the signal, whether it goes to the job's
# whole process group as a terminal's Ctrl-C does, whether the job ends by it rather than with its records)
SIGNALS = [
    ("SIGTERM while reading", _job, _reading, signal.SIGTERM, False, True),
    ("SIGHUP while reading", _job, _reading, signal.SIGHUP, False, True),
    ("SIGINT while reading", _job, _reading, signal.SIGINT, False, True),
    ("SIGHUP under nohup", _under_nohup, _reading, signal.SIGHUP, False, False),
    ("SIGINT ignored as inherited", _ignoring_sigint, _reading, signal.SIGINT, False, False),
    ("Ctrl-C on a shell loop", _in_a_loop, _reading, signal.SIGINT, True, True),
    ("SIGTERM after the records", _job, _records_out, signal.SIGTERM, False, False),
    ("SIGTERM in the set-up", _job, _setting_up, signal.SIGTERM, False, True),
    ("SIGINT in the set-up", _job, _setting_up, signal.SIGINT, False, True),
    ("SIGHUP in the set-up", _job, _setting_up, signal.SIGHUP, False, True),
]


def _fill(fd):
    """Fills the pipe written through `fd`; returns the number of bytes written."""
    os.set_blocking(fd, False)
    filled = 0
    for size in (4096, 1):
        try:
            while True:
                filled += os.write(fd, b"." * size)
        except BlockingIOError:
            pass
    os.set_blocking(fd, True)
    return filled


@pytest.mark.parametrize("case, start, when, signum, to_group, by_signal", SIGNALS, ids=[c[0] for c in SIGNALS])
def test_a_signal_ends_the_job_as_the_shell_expects(tmp_path, case, start, when, signum, to_group, by_signal):
    manual = tmp_path / "manual"
    manual.write_bytes(_pdf_bytes(_MANUAL_PAGES, _MANUAL_LINES))
    tmp = tmp_path / "tmpdir"
    tmp.mkdir()
    env = dict(os.environ, TMPDIR=str(tmp))
    root = _ROOT
    if when is _setting_up:
        root = _with_setup_stopped_in(tmp_path)
        env["ORVANT_BUILD_DIR"] = str(root / "build")
    err_read, err_write = os.pipe()
    filled = _fill(err_write) if when is _records_out else 0
    job = subprocess.Popen(start(root, manual, tmp_path), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=err_write, env=env, cwd=tmp_path, start_new_session=True)
    os.close(err_write)
    out, err = [], []
    out_reader = threading.Thread(target=lambda: out.append(job.stdout.read()))
    # read from the signal on only: till then a stderr kept full holds the job after its records
    err_reader = threading.Thread(target=lambda: err.append(open(err_read, "rb", closefd=False).read()))
    step, step_left = None, False
    try:
        out_reader.start()
        assert came_true(lambda: job.poll() is not None or when(job, tmp, tmp_path), _ENDED_WITHIN)
        assert job.poll() is None, "the job ended before the signal"
        if when is _setting_up:
            step = int((tmp_path / "step").read_text())
        if to_group:
            os.killpg(job.pid, signum)
        else:
            job.send_signal(signum)
        err_reader.start()
        job.wait(timeout=_ENDED_WITHIN)
        step_left = step is not None and _still_waits(step)
    finally:
        try:
            os.killpg(job.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        job.wait()
        if step is not None and _still_waits(step):
            os.kill(step, signal.SIGKILL)
        for reader in (out_reader, err_reader):
            if reader.is_alive():
                reader.join()
        os.close(err_read)
        job.stdout.close()
    lines = b"".join(err)[filled:].decode().splitlines()
    assert os.listdir(tmp) == []
    assert not step_left, "the set-up step was left running"
    if by_signal:
        assert job.returncode == -signum, lines
        assert len(lines) == 1 and lines[0].startswith("main-job: ") and signum.name in lines[0], lines
    else:
        assert job.returncode == 0, lines
        chunks = json.loads(b"".join(out))
        assert _TEXT.decode() in chunks[0]["text"]
    if to_group:
        assert (tmp_path / "ran").read_text().split() == ["1"]
