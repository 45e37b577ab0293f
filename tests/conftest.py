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

from tests.sanitizer import UNDER_ASAN, without_preload  # noqa: E402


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
