"""The headless browser's profile folder once the guardian that would remove it is gone: the
browser's close removes it, and only once every process of the browser has ended."""

import os
import signal
import subprocess
import sys

import pytest

from tests.processes import _stat, browser_executable, came_true, processes_of, short_folder

_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
_BUILD = os.environ.get("ORVANT_BUILD_DIR", os.path.join(_ROOT, "build"))

# The caller: starts the browser with a page loaded, tells the browser's pid, closes the browser
# once told to, says so, and ends once told to.
_CALLER = """
import sys
from orvant._core.platform.browser import Browser
browser = Browser(sys.argv[1])
browser.navigate(browser.new_page(60), "data:text/html,<p>a page</p>", 60)
print(browser.pid, flush=True)
sys.stdin.readline()
browser.close()
print("closed", flush=True)
sys.stdin.readline()
"""

# The browser starts, and its processes end after the close, well within this.
_WITHIN = 120


@pytest.fixture
def tmp():
    """The caller's temporary folder: of a short name, as the browser's socket path in it must be."""
    with short_folder("guard-") as folder:
        yield folder


def _living(pids):
    """Those of `pids` that have not ended (a zombie has: it holds nothing and writes nothing)."""
    return [pid for pid in pids if (_stat(pid) or ["Z"])[0] not in ("Z", "X")]


def _group(group):
    """The processes of the process group `group`."""
    # state, parent, group: after the name
    return [int(n) for n in os.listdir("/proc") if n.isdigit() and (_stat(int(n)) or [None] * 3)[2] == str(group)]


def test_a_browser_whose_guardian_was_killed_leaves_no_profile_once_closed(tmp):
    env = dict(os.environ, TMPDIR=tmp, PYTHONPATH=os.pathsep.join([_ROOT, os.path.join(_BUILD, "python")]))
    caller = subprocess.Popen([sys.executable, "-c", _CALLER, browser_executable()], env=env, stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, start_new_session=True)
    try:
        browser = int(caller.stdout.readline())
        guardian = int(_stat(browser)[1])
        os.kill(guardian, signal.SIGKILL)
        # the caller reaps it in the close
        assert came_true(lambda: _stat(guardian)[0] == "Z", _WITHIN)
        assert [n for n in os.listdir(tmp) if n.startswith("orvant-browser-")], os.listdir(tmp)
        caller.stdin.write(b"\n")
        caller.stdin.flush()
        assert caller.stdout.readline() == b"closed\n"
        # the browser's group, the one the browser made, has ended by the time the close returns
        assert _living(_group(browser)) == []
        caller.stdin.write(b"\n")
        caller.stdin.flush()
        assert caller.wait(timeout=_WITHIN) == 0
    finally:
        if caller.poll() is None:
            caller.kill()
            caller.wait()
    assert came_true(lambda: not _living(processes_of(caller.pid, tmp)), _WITHIN), processes_of(caller.pid, tmp)
    assert os.listdir(tmp) == []
