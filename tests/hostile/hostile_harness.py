"""Runs one generated input through a loader in a child interpreter, under an address-space limit
and a wall-clock bound, and tells how it ended.

    from hostile_harness import run_loader
    outcome = run_loader("orvant.loader.pdf.pdf_miner_loader.PDFMinerLoader", path,
                         memory_mb=1024, seconds=60)
    assert outcome.result_count > 0                      # or:
    assert outcome.error_type == "DamagedPDFError"

`run_loader` calls `LoaderClass().load(path, **load_kwargs)`; `run_code` runs any snippet that sets
`result` (the name `path` holds the input's path). Either returns an `Outcome` when the child
finished within both bounds with a result or a Python exception, and fails the calling test
(AssertionError with the child's stderr) when it was killed by a signal (a crash, or the address
limit hit outside Python's allocator), ran past the time bound, or died without reporting.

A case whose work waits on something that never ends, with no setting to shorten the wait (a
service job that stays "running"), passes `ends_at_bound=True`: the child still running at the
time bound is then ended there and the Outcome says status "running", with the peak memory it had
reached; what the child did meanwhile (the requests a stand-in saw) is for the test to check.

`memory_mb` is an address-space limit (RLIMIT_AS), so it also counts mapped but untouched memory
(the extension, thread stacks, allocator arenas): give a few hundred megabytes on top of what the
input should need. `Outcome.peak_mb` is the child's peak resident memory, for the finer bound.
Under AddressSanitizer (whose shadow memory needs terabytes of address space) the address limit is
replaced by a watch on the child's resident memory, which kills it past
`resident_allowance(memory_mb)` (ASAN_SLOWDOWN times the bound plus the sanitizer's quarantine);
the time bound is ASAN_SLOWDOWN times longer; bound `peak_mb` with `resident_allowance(mb)` too.
The outcome checks hold unchanged.
"""

import json
import os
import resource
import signal
import subprocess
import sys
import threading
import time
from dataclasses import dataclass
from typing import Optional

from tests.sanitizer import UNDER_ASAN

_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
_BUILD = os.environ.get("ORVANT_BUILD_DIR", os.path.join(_ROOT, "build"))
_PYTHON = "/usr/bin/python3"

_CHILD = r"""
import json, resource, sys, traceback
path = sys.argv[1]
report = {}
try:
    exec(compile(sys.argv[2], "<hostile>", "exec"))
    report["status"] = "result"
    try:
        report["count"] = len(result)
    except TypeError:
        report["count"] = None
except BaseException as e:
    report["status"] = "exception"
    report["type"] = type(e).__name__
    report["message"] = str(e)
# VmHWM is this program's own peak: ru_maxrss would also count the parent's memory at the fork
# that preceded the exec (the test runner's), since the child is started through fork.
try:
    with open("/proc/self/status") as status:
        report["peak_kb"] = next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))
except (OSError, StopIteration):
    report["peak_kb"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
sys.stdout.write("\n@@outcome " + json.dumps(report) + "\n")
sys.stdout.flush()
"""


@dataclass
class Outcome:
    status: str                      # "result", "exception", or "running" (ended at the bound)
    result_count: Optional[int]      # len(result) when it has one
    error_type: Optional[str]        # the exception's class name
    message: str                     # the exception's text
    seconds: float                   # wall-clock time of the child
    peak_mb: float                   # the child's peak resident memory
    stderr: str                      # what the child wrote to stderr (warnings, logs)


# AddressSanitizer makes the core a few times slower and bigger (shadow memory, redzones), and
# its quarantine keeps up to a fixed amount of freed memory resident whatever the input's size
# (256 MB unless ASAN_OPTIONS says otherwise), which a small bound would not cover.
ASAN_SLOWDOWN = 4
ASAN_QUARANTINE_MB = 256


def resident_allowance(mb):
    """A resident-memory bound for Outcome.peak_mb, widened under AddressSanitizer."""
    return mb * ASAN_SLOWDOWN + ASAN_QUARANTINE_MB if UNDER_ASAN else mb


def _resident_kb(pid):
    with open(f"/proc/{pid}/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))


def _kill_past(child, limit_kb, stop, over):
    """Kills `child` once its resident memory passes `limit_kb`; notes the size in `over`."""
    while not stop.wait(0.05):
        try:
            resident = _resident_kb(child.pid)
        except (OSError, StopIteration):  # ended (a zombie has no VmRSS)
            return
        if resident > limit_kb:
            over.append(resident)
            child.kill()
            return


def _peak_kb(pid):
    with open(f"/proc/{pid}/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))


def run_code(code, path, *, memory_mb=1024, seconds=60, ends_at_bound=False):
    """Runs `code` in a child interpreter with `path` bound; see the module text."""
    limit = memory_mb * 1024 * 1024

    def limits():
        if not UNDER_ASAN:
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))

    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([os.path.join(_BUILD, "python"), _ROOT])
    start = time.monotonic()
    child = subprocess.Popen([_PYTHON, "-c", _CHILD, str(path), code], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=env, preexec_fn=limits)
    stop, over, peak_kb = threading.Event(), [], None
    if UNDER_ASAN:
        threading.Thread(target=_kill_past, args=(child, resident_allowance(memory_mb) * 1024, stop, over),
                         daemon=True).start()
    try:
        out, err = child.communicate(timeout=seconds * (ASAN_SLOWDOWN if UNDER_ASAN else 1))
    except subprocess.TimeoutExpired:
        try:
            peak_kb = _peak_kb(child.pid) if ends_at_bound else None
        except (OSError, StopIteration):  # it ended just now
            pass
        child.kill()
        out, err = child.communicate()
        if peak_kb is None:
            raise AssertionError(f"{path}: still running after {seconds} s\n{err[-2000:]}")
    finally:
        stop.set()
    elapsed = time.monotonic() - start
    if over:
        raise AssertionError(f"{path}: killed at {over[0] // 1024} MB resident after {elapsed:.1f} s, "
                             f"past {resident_allowance(memory_mb)} MB\n{err[-2000:]}")
    if peak_kb is not None:
        return Outcome(status="running", result_count=None, error_type=None, message="",
                       seconds=elapsed, peak_mb=peak_kb / 1024.0, stderr=err)
    if child.returncode < 0:
        name = signal.Signals(-child.returncode).name
        raise AssertionError(f"{path}: killed by {name} after {elapsed:.1f} s\n{err[-4000:]}")
    marker = out.rfind("@@outcome ")
    if marker < 0:
        raise AssertionError(f"{path}: exited {child.returncode} without an outcome\n{err[-4000:]}")
    report = json.loads(out[marker + len("@@outcome "):].splitlines()[0])
    return Outcome(status=report["status"], result_count=report.get("count"),
                   error_type=report.get("type"), message=report.get("message", ""),
                   seconds=elapsed, peak_mb=report["peak_kb"] / 1024.0, stderr=err)


def run_loader(loader, path, *, memory_mb=1024, seconds=60, **load_kwargs):
    """`loader` is the dotted path of a loader class; runs `loader().load(path, **load_kwargs)`."""
    module, _, name = loader.rpartition(".")
    code = (f"import logging\nlogging.basicConfig(level=logging.WARNING)\n"
            f"from {module} import {name}\n"
            f"result = {name}().load(path, **{load_kwargs!r})\n")
    return run_code(code, path, memory_mb=memory_mb, seconds=seconds)
