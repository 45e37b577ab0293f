import os
import sys

_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_BUILD = os.environ.get("ORVANT_BUILD_DIR", os.path.join(_ROOT, "build"))

# The package sources first, then the build folder that holds orvant/_core*.so.
for p in (os.path.join(_BUILD, "python"), _ROOT):
    if p in sys.path:
        sys.path.remove(p)
    sys.path.insert(0, p)


import pytest  # noqa: E402

from tests.sanitizer import LEAK_CHECK_COULD_NOT_RUN, UNDER_ASAN, leaks_of_ours, without_preload  # noqa: E402


@pytest.fixture(autouse=True, scope="session")
def _browser_without_sanitizer_runtime(tmp_path_factory):
    """Under the sanitizer build the headless browser is started without our preloaded runtime."""
    if not UNDER_ASAN:
        yield
        return
    from orvant.platform.crawl import browser_handler
    launcher = without_preload(browser_handler.DEFAULT_EXECUTABLE, tmp_path_factory.mktemp("browser") / "chromium")
    with pytest.MonkeyPatch.context() as patch:
        patch.setattr(browser_handler, "DEFAULT_EXECUTABLE", launcher)
        yield


_session = []
# Under pytest-xdist (-n), the controller's record of its workers: the leaks each one's check found,
# and the workers that ended without a word of theirs (LeakSanitizer ended a worker whose check it
# could not run, having said why).
_worker_leaks = []
_workers_unchecked = []


def pytest_sessionstart(session):
    _session.append(session)


def _is_worker(config):
    return hasattr(config, "workerinput")


def _leaks(session):
    import gc
    gc.collect()
    return leaks_of_ours(tests_passed=session.exitstatus == 0)


def pytest_sessionfinish(session):
    """A worker of pytest-xdist checks its own process once its tests are done and hands what it
    found to the controller with the end of its session: its unconfigure comes too late for that."""
    if _is_worker(session.config):
        session.config.workeroutput["orvant_leaks"] = _leaks(session)


@pytest.hookimpl(optionalhook=True)
def pytest_testnodedown(node, error):
    output = getattr(node, "workeroutput", None)
    if output is not None and "orvant_leaks" in output:
        _worker_leaks.extend(output["orvant_leaks"])
    elif error is not None:
        _workers_unchecked.append(f"{node.gateway.id}: {error}")


@pytest.hookimpl(trylast=True)
def pytest_unconfigure(config):
    """Under the sanitizer build with leak detection, blocks our code allocated and the tests left
    unreachable fail the run: in this process, and in every worker when the tests ran in several.
    The check runs once the session's summary is out, so that what the tests said is shown
    whatever the check does."""
    if not _session or _is_worker(config):
        return
    session = _session[0]
    leaks = _leaks(session) + _worker_leaks
    if leaks:
        sys.stderr.write("LeakSanitizer: %d leak(s) of our code\n\n%s\n" % (len(leaks), "\n\n".join(leaks)))
        session.exitstatus = pytest.ExitCode.TESTS_FAILED
    elif _workers_unchecked and session.exitstatus == 0:
        # As when this process's own check cannot run (tests/sanitizer.py): the tests passed, and
        # each worker said above why it could not look.
        sys.stderr.write("LeakSanitizer could not check these workers: %s\n" % "; ".join(_workers_unchecked))
        session.exitstatus = LEAK_CHECK_COULD_NOT_RUN
