"""Every input kept in tests/fuzz_regressions/pdf_loader_fuzz/ (crashes and hangs the PDF loaders
once had, found by pdf_mutation_fuzz.py or the pdf_loader_fuzz target) through every local PDF
loader, in a child process under the hostile-input bounds: each loader ends with records or a
PDF error (DamagedPDFError, PDFPasswordError); a crash or a hang fails the test."""

import json
import os
import shutil

import pytest

from hostile_harness import run_code
from hostile_pdfs import LOCAL_PDF_LOADERS

_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
KEPT = os.path.join(_ROOT, "tests", "fuzz_regressions", "pdf_loader_fuzz")

LOADERS = LOCAL_PDF_LOADERS

# Each loader in turn, named on stderr first so a crash names it; per loader: the number of
# records, or the exception's class name.
_CODE = """
import importlib, json, logging, sys
logging.basicConfig(level=logging.WARNING)
result = {}
for spec in %r:
    module, name = spec.rsplit(".", 1)
    print("loading with", name, file=sys.stderr, flush=True)
    try:
        result[spec] = len(getattr(importlib.import_module(module), name)().load(path))
    except Exception as e:
        result[spec] = type(e).__name__
with open(path + ".out.json", "w") as f:
    json.dump(result, f)
""" % (LOADERS,)

FILES = sorted(os.listdir(KEPT))


def test_the_kept_inputs_are_there():
    assert len(FILES) >= 1


@pytest.mark.parametrize("name", FILES)
def test_kept_input_gives_records_or_a_pdf_error(tmp_path, name):
    path = tmp_path / (name if name.endswith(".pdf") else name + ".pdf")
    shutil.copyfile(os.path.join(KEPT, name), path)
    outcome = run_code(_CODE, str(path), memory_mb=1024, seconds=120)
    assert outcome.status == "result", f"{outcome.error_type}: {outcome.message}"
    with open(str(path) + ".out.json") as f:
        ends = json.load(f)
    assert sorted(ends) == sorted(LOADERS)
    for spec, end in ends.items():
        assert isinstance(end, int) or end in ("DamagedPDFError", "PDFPasswordError"), (spec, end)
