"""A caller of `HTMLDownloader` that is ended while the headless browser renders its page leaves
nothing in the temporary folder: the browser's profile folder goes once the browser is gone,
whatever signal ended the caller, SIGKILL included, and however early."""

import os
import signal
import subprocess
import sys

import pytest

from tests.platform.crawl.site import Server
from tests.processes import browser_executable, came_true, processes_of, short_folder

_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
_BUILD = os.environ.get("ORVANT_BUILD_DIR", os.path.join(_ROOT, "build"))

# The caller: one page through the browser spider (which waits seconds on each page), no probe,
# with the browser the tests start (under the sanitizer build, one without the preloaded runtime).
_CALLER = """
import sys
from orvant.downloader.html import HTMLDownloader
from orvant.downloader.html.scraper.scraper.spiders import PlaywrightScrapeSpider
from orvant.platform.crawl import browser_handler
browser_handler.DEFAULT_EXECUTABLE = sys.argv[3]
HTMLDownloader(spider_type=PlaywrightScrapeSpider,
               custom_settings={"CONNECTIVITY_PROBE_URL": ""}).download(sys.argv[1], sys.argv[2])
"""

# The browser starts, and the folder empties after the end, well within this.
_WITHIN = 120

ENDINGS = [signal.SIGTERM, signal.SIGINT, signal.SIGKILL]


@pytest.fixture
def tmp():
    """The caller's temporary folder: of a short name, as the browser's socket path in it must be."""
    with short_folder("ended-") as folder:
        yield folder


@pytest.fixture
def page():
    server = Server({"/page.html": (200, {"Content-Type": "text/html"},
                                    b"<html><body><p>a page to render</p></body></html>")}).start()
    yield server
    server.stop()


@pytest.mark.parametrize("signum", ENDINGS, ids=[s.name for s in ENDINGS])
def test_a_caller_ended_while_the_browser_renders_leaves_no_profile(tmp_path, tmp, page, signum):
    env = dict(os.environ, TMPDIR=tmp, PYTHONPATH=os.pathsep.join([_ROOT, os.path.join(_BUILD, "python")]))
    caller = subprocess.Popen([sys.executable, "-c", _CALLER, page.url("/page.html"), str(tmp_path / "pages"),
                               browser_executable()],
                              env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        # The browser asked for the page: it is up, its profile in use, and it renders for seconds.
        assert came_true(lambda: page.hits("/page.html") or caller.poll() is not None, _WITHIN)
        assert caller.poll() is None, "the caller ended before the browser asked for the page"
        assert [n for n in os.listdir(tmp) if n.startswith("orvant-browser-")], os.listdir(tmp)
        caller.send_signal(signum)
        caller.wait(timeout=_WITHIN)
    finally:
        if caller.poll() is None:
            caller.kill()
            caller.wait()
    assert came_true(lambda: not os.listdir(tmp), _WITHIN), os.listdir(tmp)


def test_a_caller_that_finishes_leaves_no_profile(tmp_path, tmp, page):
    """The browser's close removes the profile before it returns, the guardian removing it at the
    same time."""
    env = dict(os.environ, TMPDIR=tmp, PYTHONPATH=os.pathsep.join([_ROOT, os.path.join(_BUILD, "python")]))
    done = subprocess.run([sys.executable, "-c", _CALLER, page.url("/page.html"), str(tmp_path / "pages"),
                           browser_executable()],
                          env=env, capture_output=True, text=True, timeout=_WITHIN)
    assert done.returncode == 0, done.stderr
    assert page.hits("/page.html") == 1
    assert os.listdir(tmp) == []


def test_a_caller_killed_as_the_browser_starts_leaves_no_profile(tmp_path, tmp, page):
    """Killed while the browser's processes are still coming up, some of which outlive the first and
    write into the profile: the folder goes only once every one of them has ended."""
    env = dict(os.environ, TMPDIR=tmp, PYTHONPATH=os.pathsep.join([_ROOT, os.path.join(_BUILD, "python")]))
    # On one core, as the browser and its helpers then come up one after another, the slowest of
    # them well after the first.
    one_core = "import os\nos.sched_setaffinity(0, {min(os.sched_getaffinity(0))})\n"
    caller = subprocess.Popen([sys.executable, "-c", one_core + _CALLER, page.url("/page.html"),
                               str(tmp_path / "pages"), browser_executable()],
                              env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              start_new_session=True)
    try:
        # The browser makes a folder for its socket beside the profile as it starts.
        assert came_true(lambda: [n for n in os.listdir(tmp) if not n.startswith("orvant-browser-")]
                         or caller.poll() is not None, _WITHIN)
        assert caller.poll() is None, "the caller ended before the browser started"
        caller.kill()
        caller.wait(timeout=_WITHIN)
    finally:
        if caller.poll() is None:
            caller.kill()
            caller.wait()
    assert came_true(lambda: not processes_of(caller.pid, tmp), _WITHIN), processes_of(caller.pid, tmp)
    assert os.listdir(tmp) == []
