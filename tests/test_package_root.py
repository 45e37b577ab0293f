import subprocess
import sys

import pytest


def _imported_after(stmt):
    code = (
        "import sys\n" + stmt + "\n"
        "print(sorted(m for m in sys.modules if m == 'orvant' or m.startswith('orvant.')))"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         env={"PYTHONPATH": ":".join(sys.path)}, check=True)
    return eval(out.stdout)


def test_importing_root_imports_nothing_else():
    assert _imported_after("import orvant") == ["orvant"]


def test_core_extension_loads():
    from orvant import _core  # noqa: F401
