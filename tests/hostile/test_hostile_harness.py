"""The hostile-input harness fails a test on every way a child can end badly, and in bounded time
even when a process the child started keeps its output open."""

import os
import signal
import subprocess
import threading
import time

import pytest

import hostile_harness
from hostile_harness import run_code

from tests import processes
from tests.processes import came_true

# A process the child starts that inherits its stdout and stderr and outlives it; its pid goes to
# the file the child is given, so that the test can end it whatever the harness did.
_HOLDER = ("import subprocess\n"
           "holder = subprocess.Popen(['sleep', '300'])\n"
           "open(path, 'w').write(str(holder.pid))\n")

BAD_ENDS = {
    # What a sanitizer report at the interpreter's end looks like: the outcome is out, then the
    # status says the process failed.
    "exit 1 after the outcome": (
        "import atexit, os\natexit.register(os._exit, 1)\nresult = []\n", "exited 1 after reporting"),
    "exit 3 after the outcome": (
        "import atexit, os\natexit.register(os._exit, 3)\nresult = [1, 2]\n", "exited 3 after reporting"),
    # A double free: the allocator (or AddressSanitizer, which starts its symbolizer) ends the child.
    "a double free": (
        "import ctypes\nlibc = ctypes.CDLL(None)\nlibc.malloc.restype = ctypes.c_void_p\n"
        "libc.free.argtypes = [ctypes.c_void_p]\np = libc.malloc(64)\nlibc.free(p)\nlibc.free(p)\n"
        "result = []\n", None),
    "a process it started holds stderr after it exits": (_HOLDER + "result = []\n", "still held its output"),
    "it hangs and a process it started holds stderr": (
        _HOLDER + "import time\ntime.sleep(300)\nresult = []\n", "still running after"),
}

# Far past the harness's own bound of a few seconds (four times that under the sanitizers): a
# harness still waiting then would wait as long as the holder lives.
_WATCH_SECONDS = 120


def _end_holder(pid_file):
    try:
        with open(pid_file) as f:
            pid = int(f.read())
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            if not f.read().startswith(b"sleep\0"):
                return
        os.kill(pid, signal.SIGKILL)
    except (OSError, ValueError):  # not started, or ended already
        pass


@pytest.mark.parametrize("name", sorted(BAD_ENDS))
def test_a_child_that_ends_badly_fails_the_test(name, tmp_path):
    code, said = BAD_ENDS[name]
    pid_file = tmp_path / "holder.pid"
    ended = []

    def run():
        try:
            run_code(code, pid_file, memory_mb=1024, seconds=3)
            ended.append(None)
        except AssertionError as e:
            ended.append(e)

    watch = threading.Thread(target=run, daemon=True)
    watch.start()
    try:
        watch.join(_WATCH_SECONDS)
        assert not watch.is_alive(), "the harness still waits on the child's output"
    finally:
        _end_holder(pid_file)
    assert isinstance(ended[0], AssertionError), "the harness took the child's end as an outcome"
    if said is not None:
        assert said in str(ended[0])


def test_a_child_that_ends_well_gives_its_outcome(tmp_path):
    outcome = run_code("result = [1, 2, 3]\n", tmp_path / "unused", memory_mb=1024, seconds=30)
    assert (outcome.status, outcome.result_count) == ("result", 3)


# A child whose interpreter takes longer to start than its whole bound, as on a loaded machine: the
# bound is its work's, so a child that ends well gives its outcome, and one that leaves a process
# holding its output is still told apart from one that runs on.
SLOW_STARTS = {
    "ends well": ("result = [1]\n", None),
    "a process it started holds stderr": (_HOLDER + "result = []\n", "still held its output"),
}


@pytest.mark.parametrize("name", sorted(SLOW_STARTS))
def test_the_bound_counts_from_when_the_child_runs(name, tmp_path, monkeypatch):
    code, said = SLOW_STARTS[name]
    slow = tmp_path / "slow-python"
    slow.write_text(f"#!/bin/sh\nsleep 3.5\nexec {hostile_harness._PYTHON} \"$@\"\n")
    slow.chmod(0o755)
    monkeypatch.setattr(hostile_harness, "_PYTHON", str(slow))
    pid_file = tmp_path / "holder.pid"
    try:
        if said is None:
            assert run_code(code, pid_file, memory_mb=1024, seconds=3).result_count == 1
        else:
            with pytest.raises(AssertionError, match=said):
                run_code(code, pid_file, memory_mb=1024, seconds=3)
    finally:
        _end_holder(pid_file)


# The bound is the child's work, not the machine's: a child that other processes keep from the cores
# past its bound in wall-clock time gives its outcome, while one that works past it is ended (one
# that waits far past it is ended too: "it hangs" above). A stop signal stands for the other
# processes, a busy loop for work that never ends; the child's first act is to give its pid.
_BOUND = 2
_OWN_PID = "import os\nopen(path, 'w').write(str(os.getpid()))\n"
STARVED = {
    "kept from the cores past its bound": (_OWN_PID + "import time\ntime.sleep(1)\nresult = [1]\n", 1.5, None),
    "working past its bound": (_OWN_PID + "while True:\n    pass\n", 0, "still running after"),
}


@pytest.mark.parametrize("name", sorted(STARVED))
def test_the_bound_counts_the_childs_work(name, tmp_path):
    code, stopped_bounds, said = STARVED[name]
    bound = _BOUND * (hostile_harness.ASAN_SLOWDOWN if hostile_harness.UNDER_ASAN else 1)
    pid_file = tmp_path / "pid"
    ended = []

    def run():
        try:
            ended.append(run_code(code, pid_file, memory_mb=1024, seconds=_BOUND))
        except AssertionError as e:
            ended.append(e)

    watch = threading.Thread(target=run, daemon=True)
    watch.start()
    if stopped_bounds:
        while watch.is_alive() and not (pid_file.exists() and pid_file.read_text()):
            time.sleep(0.01)
        pid = int(pid_file.read_text())
        os.kill(pid, signal.SIGSTOP)
        time.sleep(bound * stopped_bounds)
        os.kill(pid, signal.SIGCONT)
    watch.join(_WATCH_SECONDS)
    assert not watch.is_alive()
    if said is None:
        assert ended[0].result_count == 1
    else:
        assert isinstance(ended[0], AssertionError) and said in str(ended[0])


@pytest.mark.parametrize("reaped", [False, True])
def test_a_child_that_ended_past_its_bound_is_told_from_one_that_runs(reaped):
    # past its wall-clock bound the harness asks how much work the child did; a child that has
    # ended by then, reaped or not, has ended
    child = subprocess.Popen(["true"])
    assert came_true(lambda: processes._stat(child.pid) is None or processes._stat(child.pid)[0] == "Z", 30)
    if reaped:
        child.wait()
    ended = processes.settle_by_work(child.pid, time.monotonic() - 10, 5, lambda deadline: child.poll() is not None,
                                     lambda: child.poll() is not None)
    child.wait()
    assert ended
