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

from tests.sanitizer import UNDER_ASAN, leaks_of_ours, without_preload  # noqa: E402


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


def pytest_sessionstart(session):
    _session.append(session)


@pytest.hookimpl(trylast=True)
def pytest_unconfigure(config):
    """Under the sanitizer build with leak detection, blocks our code allocated and the tests left
    unreachable fail the run. The check runs once the session's summary is out, so that what the
    tests said is shown whatever the check does."""
    if not _session:
        return
    session = _session[0]
    import gc
    gc.collect()
    leaks = leaks_of_ours(tests_passed=session.exitstatus == 0)
    if leaks:
        sys.stderr.write("LeakSanitizer: %d leak(s) of our code\n\n%s\n" % (len(leaks), "\n\n".join(leaks)))
        session.exitstatus = pytest.ExitCode.TESTS_FAILED
