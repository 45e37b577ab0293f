"""Runs one generated input through a loader in a child interpreter, under an address-space limit
and a time bound, and tells how it ended.

    from hostile_harness import run_loader
    outcome = run_loader("orvant.loader.pdf.pdf_miner_loader.PDFMinerLoader", path,
                         memory_mb=1024, seconds=60)
    assert outcome.result_count > 0                      # or:
    assert outcome.error_type == "DamagedPDFError"

`run_loader` calls `LoaderClass().load(path, **load_kwargs)`; `run_code` runs any snippet that sets
`result` (the name `path` holds the input's path). Either returns an `Outcome` when the child
finished within both bounds with a result or a Python exception and exited with status 0, and
fails the calling test (AssertionError with the child's stderr) when it was killed by a signal (a
crash, or the address limit hit outside Python's allocator), ran past the time bound, died without
reporting, or exited with any other status after reporting (a sanitizer's report, or a leak, found
as the interpreter ends). The child runs in a process group of its own: at the bound the whole
group is ended, so a process it started that still holds its output (a sanitizer's symbolizer, a
server) cannot keep the harness waiting; every wait is bounded. The time bound counts from the
moment the child's interpreter is up and says it runs: its start-up, which a loaded machine makes
slow, has an allowance of its own. It is wall-clock time, or, for a child that the machine's other
work kept from the cores, the processor time it used, up to four times the bound in wall-clock
time.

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
the time bound is ASAN_SLOWDOWN times longer; bound `peak_mb` with `resident_allowance(mb)` too, and
give the largest inputs as `sized(n)`, a quarter of `n` under the sanitizers.
The outcome checks hold unchanged. Under the sanitizer build the child also looks for leaks of our
code once it has reported, as the test session does (tests/sanitizer.py), and a leak fails the
test; the sanitizer's symbolizer is started without the preloaded runtime.
"""

import json
import os
import resource
import shutil
import signal
import subprocess
import sys
import threading
import time
from dataclasses import dataclass
from typing import Optional

# sized: for the tests, beside the harness's other names
from tests.processes import described, settle_by_work
from tests.sanitizer import LEAK_CHECK_COULD_NOT_RUN, UNDER_ASAN, sized, without_preload  # noqa: F401

_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
_BUILD = os.environ.get("ORVANT_BUILD_DIR", os.path.join(_ROOT, "build"))
_PYTHON = "/usr/bin/python3"

_CHILD = r"""
import json, resource, sys, traceback
sys.stdout.write("@@running\n")
sys.stdout.flush()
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
if sys.argv[3] == "leaks":
    import gc, os
    from tests.sanitizer import leaks_of_ours
    gc.collect()
    leaks = leaks_of_ours()
    if leaks:
        sys.stderr.write("LeakSanitizer: %d leak(s) of our code\n\n%s\n" % (len(leaks), "\n\n".join(leaks)))
        sys.stderr.flush()
        os._exit(1)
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


def _end_group(child):
    """Kills the child's process group: the child and whatever it started that stayed in it."""
    try:
        os.killpg(child.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):  # the group has ended
        pass


def _kill_past(child, limit_kb, stop, over):
    """Ends `child`'s group once its resident memory passes `limit_kb`; notes the size in `over`."""
    while not stop.wait(0.05):
        try:
            resident = _resident_kb(child.pid)
        except (OSError, StopIteration):  # ended (a zombie has no VmRSS)
            return
        if resident > limit_kb:
            over.append(resident)
            _end_group(child)
            return


def _peak_kb(pid):
    with open(f"/proc/{pid}/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))


def _drain(stream, chunks, running=None):
    """Reads `stream` into `chunks` until every process holding its other end has closed it. With
    `running`, notes in it the time the child says it runs (the first line of its stdout)."""
    head = b""
    for chunk in iter(lambda: stream.read1(65536), b""):
        chunks.append(chunk)
        if running is not None and not running and len(head) < len(_RUNNING):
            head += chunk[:len(_RUNNING)]
            if head.startswith(_RUNNING):
                running.append(time.monotonic())


# The child's first line: from then on its bound counts. The interpreter's start-up before it has an
# allowance of its own, so that a loaded machine's slow start-up is not taken for slow work.
_RUNNING = b"@@running\n"
_STARTUP_SECONDS = 60


def _work_deadline(readers, running, start, bound, startup):
    """The time by which the child must be done: `bound` after it said it runs, or, when it never
    says so (it ended or hung before), the end of the start-up allowance."""
    while not running and readers[0].is_alive() and time.monotonic() < start + startup:
        time.sleep(0.01)
    return running[0] + bound if running else start + startup


def _has_ended(child):
    """Whether the child has exited, without reaping it: while it is unreaped its pid, which names
    its process group, cannot be taken by another process."""
    try:
        return os.waitid(os.P_PID, child.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None
    except ChildProcessError:  # reaped already
        return True


def _settle(child, readers, deadline):
    """Waits until the child has exited and its output is closed, or until `deadline`; tells which."""
    for reader in readers:
        reader.join(max(0.0, deadline - time.monotonic()))
    while not _has_ended(child):
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.02)
    return not any(reader.is_alive() for reader in readers)


# How long the pipes may stay open once the child's group has been killed: a process that left
# the group and still holds them is not waited for past this.
_GRACE_SECONDS = 10

_symbolizer = []


def _symbolizer_without_preload():
    """A launcher of llvm-symbolizer without the preloaded sanitizer runtime: under it the
    symbolizer that a sanitizer report starts would hold the child's stderr open. The runtime
    takes a symbolizer by the name of its file, hence the launcher's name. It is the launcher
    scripts/sanitize-test writes into the build folder (written there when missing), so that
    nothing of it is left in the temporary folder whichever way the tests end."""
    if not _symbolizer:
        found = shutil.which("llvm-symbolizer")
        if found is None:
            return None
        folder = os.path.join(_BUILD, "symbolizer")
        launcher = os.path.join(folder, "llvm-symbolizer")
        if not os.access(launcher, os.X_OK):
            os.makedirs(folder, exist_ok=True)
            # written beside and renamed: several test processes may write it at once
            written = without_preload(found, f"{launcher}.{os.getpid()}")
            os.replace(written, launcher)
        _symbolizer.append(launcher)
    return _symbolizer[0]


def _child_env():
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([os.path.join(_BUILD, "python"), _ROOT])
    lacking = [name for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS")
               if "external_symbolizer_path=" not in env.get(name, "")]
    launcher = _symbolizer_without_preload() if UNDER_ASAN and lacking else None
    if launcher is not None:
        for name in lacking:
            env[name] = ":".join(filter(None, [env.get(name, ""), f"external_symbolizer_path={launcher}"]))
    return env


def run_code(code, path, *, memory_mb=1024, seconds=60, ends_at_bound=False):
    """Runs `code` in a child interpreter with `path` bound; see the module text."""
    limit = memory_mb * 1024 * 1024

    def limits():
        if not UNDER_ASAN:
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))

    bound = seconds * (ASAN_SLOWDOWN if UNDER_ASAN else 1)
    startup = _STARTUP_SECONDS * (ASAN_SLOWDOWN if UNDER_ASAN else 1)
    start = time.monotonic()
    child = subprocess.Popen([_PYTHON, "-c", _CHILD, str(path), code, "leaks" if UNDER_ASAN else "-"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=_child_env(),
                             preexec_fn=limits, start_new_session=True)
    out_chunks, err_chunks, runs_since = [], [], []
    readers = [threading.Thread(target=_drain, args=(child.stdout, out_chunks, runs_since), daemon=True),
               threading.Thread(target=_drain, args=(child.stderr, err_chunks), daemon=True)]
    for reader in readers:
        reader.start()
    stop, over, peak_kb, running, stuck = threading.Event(), [], None, False, ""
    if UNDER_ASAN:
        threading.Thread(target=_kill_past, args=(child, resident_allowance(memory_mb) * 1024, stop, over),
                         daemon=True).start()
    try:
        settled = _settle(child, readers, _work_deadline(readers, runs_since, start, bound, startup))
        if not settled and not ends_at_bound and runs_since:
            # the time bound is the child's work (tests/processes.py)
            settled = settle_by_work(child.pid, runs_since[0], bound, lambda deadline: _settle(child, readers, deadline),
                                     lambda: _has_ended(child))
        if not settled:
            running = not _has_ended(child)
            if running and not ends_at_bound:
                stuck = described(child.pid)
            if ends_at_bound and running:
                try:
                    peak_kb = _peak_kb(child.pid)
                except (OSError, StopIteration):  # it ended just now
                    pass
            _end_group(child)
            for reader in readers:
                reader.join(_GRACE_SECONDS)
    finally:
        stop.set()
        if not _has_ended(child):  # left by an error of the harness itself
            _end_group(child)
        child.wait(_GRACE_SECONDS)
    elapsed = time.monotonic() - start
    out = b"".join(out_chunks).decode(errors="replace")
    err = b"".join(err_chunks).decode(errors="replace")
    held = any(reader.is_alive() for reader in readers)
    if over:
        raise AssertionError(f"{path}: killed at {over[0] // 1024} MB resident after {elapsed:.1f} s, "
                             f"past {resident_allowance(memory_mb)} MB\n{err[-2000:]}")
    if peak_kb is not None:
        return Outcome(status="running", result_count=None, error_type=None, message="",
                       seconds=elapsed, peak_mb=peak_kb / 1024.0, stderr=err)
    if not settled and running:
        raise AssertionError(f"{path}: still running after {seconds} s\n{stuck}\n{err[-2000:]}")
    if not settled:
        raise AssertionError(f"{path}: exited {child.returncode}, but a process it started still held its "
                             f"output {seconds} s on{' and was not ended' if held else ''}\n{err[-4000:]}")
    if child.returncode < 0:
        name = signal.Signals(-child.returncode).name
        raise AssertionError(f"{path}: killed by {name} after {elapsed:.1f} s\n{err[-4000:]}")
    marker = out.rfind("@@outcome ")
    if marker < 0:
        raise AssertionError(f"{path}: exited {child.returncode} without an outcome\n{err[-4000:]}")
    if child.returncode == LEAK_CHECK_COULD_NOT_RUN and UNDER_ASAN:
        # As for the test session: LeakSanitizer said above why it could not look, and the
        # outcome stands.
        sys.stderr.write(f"{path}: the child's leak check could not run\n{err[-2000:]}\n")
    elif child.returncode != 0:
        raise AssertionError(f"{path}: exited {child.returncode} after reporting its outcome\n{err[-4000:]}")
    report = json.loads(out[marker + len("@@outcome "):].splitlines()[0])
    return Outcome(status=report["status"], result_count=report.get("count"),
                   error_type=report.get("type"), message=report.get("message", ""),
                   seconds=elapsed, peak_mb=report["peak_kb"] / 1024.0, stderr=err)


def deep_size(obj):
    """The bytes `obj` holds: every object reachable from it through dicts, lists and tuples, each
    counted once by sys.getsizeof (a child may import this once its peak is read)."""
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


def run_loader(loader, path, *, memory_mb=1024, seconds=60, **load_kwargs):
    """`loader` is the dotted path of a loader class; runs `loader().load(path, **load_kwargs)`."""
    module, _, name = loader.rpartition(".")
    code = (f"import logging\nlogging.basicConfig(level=logging.WARNING)\n"
            f"from {module} import {name}\n"
            f"result = {name}().load(path, **{load_kwargs!r})\n")
    return run_code(code, path, memory_mb=memory_mb, seconds=seconds)
