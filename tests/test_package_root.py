import os
import subprocess
import sys

import pytest

# A bare environment for the child interpreters, keeping what a sanitizer build needs to load.
CHILD_ENV = {k: v for k, v in os.environ.items() if k in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")}
CHILD_ENV["PYTHONPATH"] = ":".join(sys.path)

FAMILIES = ["converter", "data_generator", "zelkor_router", "housekeeping", "request_handler",
            "response_handler"]


def _imported_after(stmt):
    code = (
        "import sys\n" + stmt + "\n"
        "print(sorted(m for m in sys.modules if m == 'orvant' or m.startswith('orvant.')))"
    )
    # the extension's own submodules (orvant._core.*) are not package modules
    return [m for m in _run(code) if not m.startswith("orvant._core.")]


def _run(code):
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         env=CHILD_ENV, check=True)
    return eval(out.stdout)


def test_importing_root_imports_nothing_else():
    assert _imported_after("import orvant") == ["orvant"]


def test_subpackages_are_reached_only_by_path():
    code = ("import orvant\n"
            "missing = [n for n in ('model', 'loader') + tuple(%r) if hasattr(orvant, n)]\n"
            "assert not missing, missing\n" % (FAMILIES,))
    _imported_after(code)


def test_core_extension_loads():
    from orvant import _core  # noqa: F401


@pytest.mark.parametrize("stmt, modules", [
    ("import orvant.model", ["orvant", "orvant._core", "orvant.model", "orvant.model.element",
                             "orvant.model.element_metadata"]),
    ("import orvant.model.element_metadata", ["orvant", "orvant._core", "orvant.model", "orvant.model.element",
                                              "orvant.model.element_metadata"]),
] + [
    (f"import orvant.{f}", ["orvant", f"orvant.{f}", f"orvant.{f}.base_{f}"]) for f in FAMILIES
])
def test_what_each_import_brings(stmt, modules):
    assert _imported_after(stmt) == modules


def test_model_import_order():
    # Modules in the order their imports started: the package, then element, which first imports
    # element_metadata.
    code = ("import builtins, sys\nstarted = []\nreal = builtins.__import__\n"
            "def spy(name, *a, **k):\n"
            "    if name.startswith('orvant.model') and name not in sys.modules: started.append(name)\n"
            "    return real(name, *a, **k)\n"
            "builtins.__import__ = spy\nimport orvant.model\nprint(started)")
    assert _run(code) == ["orvant.model", "orvant.model.element", "orvant.model.element_metadata"]


@pytest.mark.parametrize("family", FAMILIES)
def test_family_modules_import_only_abc_and_typing(family):
    code = ("import sys\nbefore = set(sys.modules)\n"
            f"import orvant.{family}.base_{family}\n"
            "print(sorted(m.split('.')[0] for m in set(sys.modules) - before))")
    out = subprocess.run([sys.executable, "-S", "-c", code], capture_output=True, text=True,
                         env=CHILD_ENV, check=True)
    assert set(eval(out.stdout)) <= {"orvant", "abc", "typing", "_abc", "collections", "contextlib", "re",
                                     "functools", "keyword", "operator", "reprlib", "itertools", "types",
                                     "_collections", "_functools", "_operator", "_collections_abc", "_sre",
                                     "sre_compile", "sre_parse", "sre_constants", "enum", "copyreg", "_typing",
                                     "_weakrefset", "weakref", "os", "posixpath", "genericpath", "stat", "_stat",
                                     "pkgutil", "importlib", "warnings"}
