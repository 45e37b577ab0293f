"""Hostile DOCX and XLSX inputs through their loaders, each in a child process under an
address-space limit and a time bound (see hostile_harness): records within the bounds, or a clear
exception naming what was refused."""

import pytest

import hostile_office as gen
from hostile_harness import resident_allowance, run_code, run_loader, sized

D2P = "orvant.loader.docx.docx2python_loader.DOCX2PythonLoader"
PYDOCX = "orvant.loader.docx.python_docx_loader.PythonDOCXLoader"
XLSX = "orvant.loader.xlsx.openpyxl_loader.OpenpyxlLoader"

# (name, generator, file suffix, loader, records expected, address limit MB, resident peak MB, seconds)
RECORD_CASES = [
    # a 34 MB document part of one million paragraphs: one record each, the peak a small multiple
    # of the part (the records themselves take most of it)
    ("paragraphs_d2p", lambda p: gen.docx_tiny_paragraphs(p, sized(1_000_000)), ".docx", D2P, sized(1_000_000),
     2048, 700, 60),
    ("paragraphs_python_docx", lambda p: gen.docx_tiny_paragraphs(p, sized(1_000_000)), ".docx", PYDOCX,
     sized(1_000_000), 2048, 700, 60),
    # 100,000 rows of five cells: the sheet is read as a stream, one table record
    ("large_sheet", lambda p: gen.xlsx_large_sheet(p, sized(100_000)), ".xlsx", XLSX, 1, 1536, 250, 60),
]


@pytest.mark.parametrize("name, make, suffix, loader, expected, memory_mb, peak_mb, seconds", RECORD_CASES,
                         ids=[c[0] for c in RECORD_CASES])
def test_hostile_office_input_gives_records_within_bounds(tmp_path, name, make, suffix, loader, expected, memory_mb,
                                                          peak_mb, seconds):
    path = make(tmp_path / f"{name}{suffix}")
    outcome = run_loader(loader, path, memory_mb=memory_mb, seconds=seconds)
    assert outcome.status == "result", f"{outcome.error_type}: {outcome.message}"
    assert outcome.result_count == expected
    assert outcome.peak_mb < resident_allowance(peak_mb)


# (name, generator, file suffix, loader, exception class name, text the message holds)
ERROR_CASES = [
    ("merged_grid_d2p", gen.docx_merged_grid, ".docx", D2P, "DocxReadError",
     "table 1 in part word/document.xml holds more than"),
    ("merged_grid_python_docx", gen.docx_merged_grid, ".docx", PYDOCX, "DocxReadError",
     "table 1 in part word/document.xml holds more than"),
    ("far_corners", gen.xlsx_far_corners, ".xlsx", XLSX, "ValueError", "spans 1000000 rows by 26 columns"),
]


@pytest.mark.parametrize("name, make, suffix, loader, error, text", ERROR_CASES, ids=[c[0] for c in ERROR_CASES])
def test_hostile_office_input_gives_a_clear_error(tmp_path, name, make, suffix, loader, error, text):
    path = make(tmp_path / f"{name}{suffix}")
    outcome = run_loader(loader, path, memory_mb=1024, seconds=30)
    assert (outcome.status, outcome.error_type) == ("exception", error), outcome.message
    assert text in outcome.message
    assert outcome.peak_mb < resident_allowance(200)


def test_harness_measures_the_child_alone():
    ballast = bytearray(300 << 20)  # the test process itself is large...
    ballast[::4096] = b"x" * len(ballast[::4096])
    small = run_code("result = []", "/dev/null")
    large = run_code("data = bytearray(150 << 20)\ndata[::4096] = b'x' * len(data[::4096])\nresult = [data]",
                     "/dev/null")
    assert small.peak_mb < 100 <= 150 < large.peak_mb < 300  # ...and the children are measured alone
    del ballast
