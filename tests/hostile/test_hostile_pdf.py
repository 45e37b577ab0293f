"""Hostile and damaged PDFs through the PDF loaders, each in a child process under an address-space
limit and a time bound (see hostile_harness): every one ends with records or a clear exception."""

import pytest

import hostile_pdfs as gen
from hostile_harness import resident_allowance, run_loader, sized

MINER = "orvant.loader.pdf.pdf_miner_loader.PDFMinerLoader"
WORDS = "orvant.loader.pdf.pdf_miner_word_loader.PDFMinerWordLoader"
PLUMBER = "orvant.loader.pdf.pdf_plumber_loader.PDFPlumberLoader"
TABULA = "orvant.loader.pdf.tabula_loader.TabulaLoader"


# (name, generator, loader, records expected (None: some), warning expected in the log,
#  address limit MB, resident peak MB, seconds)
RECORD_CASES = [
    ("grid_100", lambda p: gen.char_grid(p, 100), MINER, 10_000, None, 1024, 200, 60),
    ("grid_150", lambda p: gen.char_grid(p, 150), MINER, 22_500, None, 1024, 300, 60),
    ("contents_rotated", gen.rotated_contents, MINER, None, None, 1024, 200, 60),
    # 40,000 letters strewn at random in four sizes: grouping them stops at its work budget.
    ("scattered_40000", lambda p: gen.scattered_chars(p, 40_000), MINER, None, "too many to group", 1024, 300, 60),
    ("huge_page_and_type", gen.huge_page, MINER, 1, None, 1024, 200, 60),
    # One word of 5,242,880 letters in one show operation: its glyphs reach the page in pieces and
    # go into the line as they come, so neither MuPDF nor the page ever holds them all.
    ("word_5mb_boxes", lambda p: gen.long_word(p, 5 << 20), MINER, 1, None, 1024, 120, 120),
    ("word_5mb_words", lambda p: gen.long_word(p, 5 << 20), WORDS, 1, None, 1024, 120, 120),
    # 200,000 word records: the core hands each page's records over as they are made.
    ("pages_5000_words", lambda p: gen.many_pages(p, sized(5000)), WORDS, sized(200_000), None, 2048, 400, 120),
    ("rules_1000_plumber", lambda p: gen.rule_grid(p, 1000), PLUMBER, 0, "no ruled table", 1024, 200, 60),
    ("rules_1000_tabula", lambda p: gen.rule_grid(p, 1000), TABULA, 0, "no ruled table", 1024, 200, 60),
]


@pytest.mark.parametrize("name, make, loader, expected, warning, memory_mb, peak_mb, seconds", RECORD_CASES,
                         ids=[c[0] for c in RECORD_CASES])
def test_hostile_input_gives_records_within_bounds(tmp_path, name, make, loader, expected, warning, memory_mb,
                                                   peak_mb, seconds):
    path = make(tmp_path / f"{name}.pdf")
    outcome = run_loader(loader, path, memory_mb=memory_mb, seconds=seconds)
    assert outcome.status == "result", f"{outcome.error_type}: {outcome.message}"
    if expected is None:
        assert outcome.result_count > 0
    else:
        assert outcome.result_count == expected
    assert outcome.peak_mb < resident_allowance(peak_mb)
    if warning is not None:
        assert warning in outcome.stderr


PYMUPDF = "orvant.loader.pdf.pymupdf_loader.PyMuPDFLoader"

# (name, generator, loader, exception class name, text the message holds)
ERROR_CASES = [
    (f"truncated_{loader.rsplit('.', 1)[1]}", gen.truncated, loader, "DamagedPDFError", "no page can be read")
    for loader in (MINER, WORDS, PLUMBER, TABULA, PYMUPDF)
]


@pytest.mark.parametrize("name, make, loader, error, text", ERROR_CASES, ids=[c[0] for c in ERROR_CASES])
def test_hostile_input_gives_a_clear_error(tmp_path, name, make, loader, error, text):
    path = make(tmp_path / f"{name}.pdf")
    outcome = run_loader(loader, path, memory_mb=1024, seconds=60)
    assert (outcome.status, outcome.error_type) == ("exception", error), outcome.message
    assert text in outcome.message
    assert str(path) in outcome.message


@pytest.mark.parametrize("loader", [MINER, PYMUPDF])
def test_pages_that_fail_among_readable_ones_are_named_in_a_warning(tmp_path, loader):
    path = gen.partly_truncated(tmp_path / "partly.pdf")
    outcome = run_loader(loader, path, memory_mb=1024, seconds=60)
    assert (outcome.status, outcome.result_count) == ("result", 1), outcome.message
    warnings = [line for line in outcome.stderr.splitlines() if line.startswith("WARNING")]
    assert [("page 2" in w, "page 3" in w) for w in warnings] == [(True, False), (False, True)]
