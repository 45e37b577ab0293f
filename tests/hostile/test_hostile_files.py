"""Paths that are no regular file, given to every local loader: a directory raises
IsADirectoryError naming it; a FIFO (which a plain open() would wait on for a writer) is refused at
once with an OSError naming it. Each runs in a child process with a time bound, so a loader that
blocks fails the test instead of hanging it."""

import os

import pytest

from hostile_harness import run_loader

# (loader class, extension its guard accepts)
LOADERS = [
    ("orvant.loader.pdf.pdf_miner_loader.PDFMinerLoader", "pdf"),
    ("orvant.loader.pdf.pdf_miner_word_loader.PDFMinerWordLoader", "pdf"),
    ("orvant.loader.pdf.pdf_plumber_loader.PDFPlumberLoader", "pdf"),
    ("orvant.loader.pdf.tabula_loader.TabulaLoader", "pdf"),
    ("orvant.loader.pdf.text_inject_pdf_plumber_loader.TextInjectPDFPlumberLoader", "pdf"),
    ("orvant.loader.pdf.pymupdf_loader.PyMuPDFLoader", "pdf"),
    ("orvant.loader.pdf.pymupdf_span_loader.PyMuPDFSpanLoader", "pdf"),
    ("orvant.loader.docx.python_docx_loader.PythonDOCXLoader", "docx"),
    ("orvant.loader.docx.docx2python_loader.DOCX2PythonLoader", "docx"),
    ("orvant.loader.docx.python_docx_table_loader.PythonDOCXTableLoader", "docx"),
    ("orvant.loader.xlsx.openpyxl_loader.OpenpyxlLoader", "xlsx"),
    ("orvant.loader.txt.txt_loader.TXTLoader", "txt"),
    ("orvant.loader.json.json_elements_loader.JSONElementsLoader", "json"),
]


def _directory(tmp_path, ext):
    path = tmp_path / f"folder.{ext}"
    path.mkdir()
    return path


def _fifo(tmp_path, ext):
    path = tmp_path / f"pipe.{ext}"
    os.mkfifo(path)
    return path


@pytest.mark.parametrize("loader, ext", LOADERS, ids=[l.rsplit(".", 1)[1] for l, _ in LOADERS])
@pytest.mark.parametrize("make, error", [(_directory, "IsADirectoryError"), (_fifo, "OSError")],
                         ids=["directory", "fifo"])
def test_non_regular_files_are_refused_at_once_with_their_name(tmp_path, loader, ext, make, error):
    path = make(tmp_path, ext)
    outcome = run_loader(loader, path, memory_mb=1024, seconds=20)
    assert (outcome.status, outcome.error_type) == ("exception", error), outcome.message
    assert str(path) in outcome.message
