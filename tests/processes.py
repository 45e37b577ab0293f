"""Waiting in the tests: for a condition, and for a child process by the work it does. The tests
share the machine's cores with many other processes: a child that they kept from the cores is not
to be taken for one that hangs."""

import contextlib
import os
import shutil
import subprocess
import tempfile
import time

# Past its wall-clock bound, a child still running has the rest of the bound in processor time, up
# to this many times the bound in wall-clock time. A child that hangs without working ends there.
STARVED_FACTOR = 4
# How long a child that has ended is given for the rest of it to end (its output to close).
ENDED_GRACE = 2.0


def came_true(condition, seconds):
    """Whether `condition()` came true within `seconds`, asked again and again."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


def _stat(pid):
    """The fields of /proc/<pid>/stat after the process's name (state first), or None once ended."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None


def cpu_seconds(pid):
    """The processor time `pid` and the children it has waited for have used, or None once ended."""
    fields = _stat(pid)
    # utime, stime, cutime, cstime: the 12th to 15th fields after the name
    return None if fields is None else sum(int(field) for field in fields[11:15]) / os.sysconf("SC_CLK_TCK")


def settle_by_work(pid, started, bound, settle, has_ended):
    """For a child `pid` still running past its wall-clock bound (`bound` seconds after `started`, a
    time.monotonic()): waits while it has used less processor time than `bound`, up to
    STARVED_FACTOR times the bound after `started`. `settle(deadline)` waits for the child until
    `deadline` and tells whether it ended; `has_ended()` tells without waiting. Tells whether the
    child ended."""
    cap = started + bound * STARVED_FACTOR
    while True:
        used = cpu_seconds(pid)
        now = time.monotonic()
        if used is None or has_ended():
            # it has ended: `settle` tells whether all of it has (its output closed, say)
            return settle(now + ENDED_GRACE)
        if used >= bound or now >= cap:
            return False
        if settle(min(cap, now + max(bound - used, 0.5))):
            return True


def processes_of(session, tmp):
    """The processes of the session `session`, and those whose environment names `tmp` as the
    temporary folder (a helper of the browser may start a session of its own; others write their
    title over their environment)."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as stat:
                # state, parent, group, session: after the name
                if int(stat.read().rsplit(")", 1)[1].split()[3]) == session:
                    found.append(int(name))
                    continue
            with open(f"/proc/{name}/environ", "rb") as environ:
                if f"TMPDIR={tmp}".encode() in environ.read().split(b"\0"):
                    found.append(int(name))
        except (OSError, IndexError, ValueError):
            pass
    return found


def described(pid):
    """What a child still running is doing, for the message of a test it failed: its state, the
    processor time it used, and its threads' stacks when gdb is there to read them."""
    fields = _stat(pid)
    if fields is None:
        return f"process {pid} has ended"
    text = f"process {pid}: state {fields[0]}, {cpu_seconds(pid)} s of processor time"
    gdb = shutil.which("gdb")
    if gdb:
        try:
            # without the sanitizer runtime our interpreter may have preloaded
            env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
            out = subprocess.run([gdb, "-p", str(pid), "-batch", "-nx", "-ex", "thread apply all bt"],
                                 capture_output=True, text=True, timeout=60, env=env).stdout
        except subprocess.TimeoutExpired:
            out = "(gdb did not answer)"
        text += "\n" + "\n".join(line for line in out.splitlines() if line.startswith(("#", "Thread")))
    return text


def browser_executable():
    """The browser the crawl's browser handler starts by default."""
    from orvant.platform.crawl import browser_handler
    return browser_handler.DEFAULT_EXECUTABLE


@contextlib.contextmanager
def short_folder(prefix):
    """A temporary folder of a short name (a browser's socket path in it must be short), removed
    after."""
    folder = tempfile.mkdtemp(prefix=prefix)
    try:
        yield folder
    finally:
        shutil.rmtree(folder, ignore_errors=True)
