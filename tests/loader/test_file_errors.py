"""Every file loader reports a path it cannot read the same way: the OSError subclass that the
host itself raises for the errno, with errno, strerror and the path as filename. The service
loaders check the file before sending anything, so they are pointed at a closed port: a loader
that reached for the network first would fail with a connection error instead."""

import errno
import os
import socket

import pytest

from orvant.loader.docx.docx2python_loader import DOCX2PythonLoader
from orvant.loader.docx.python_docx_loader import PythonDOCXLoader
from orvant.loader.docx.python_docx_table_loader import PythonDOCXTableLoader
from orvant.loader.json.json_elements_loader import JSONElementsLoader
from orvant.loader.pdf.adobe_pdf_extract_loader import AdobePDFExtractLoader
from orvant.loader.pdf.azure_ai_document_intelligence_loader import AzureAIDocumentIntelligenceLoader
from orvant.loader.pdf.azure_ai_document_intelligence_raw_loader import AzureAIDocumentIntelligenceRawLoader
from orvant.loader.pdf.pdf_miner_loader import PDFMinerLoader
from orvant.loader.pdf.pdf_miner_word_loader import PDFMinerWordLoader
from orvant.loader.pdf.pdf_plumber_loader import PDFPlumberLoader
from orvant.loader.pdf.pymupdf_loader import PyMuPDFLoader
from orvant.loader.pdf.pymupdf_span_loader import PyMuPDFSpanLoader
from orvant.loader.pdf.tabula_loader import TabulaLoader
from orvant.loader.pdf.talvir_vision_ocr_loader import TalvirVisionOCRLoader
from orvant.loader.pdf.text_inject_pdf_plumber_loader import TextInjectPDFPlumberLoader
from orvant.loader.txt.txt_loader import TXTLoader
from orvant.loader.xlsx.openpyxl_loader import OpenpyxlLoader
from orvant.utils.file_utils import read_json_file


def _closed_port_url():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return f"http://127.0.0.1:{s.getsockname()[1]}"


# (name, extension the loader's guard accepts, call reading the path)
LOADERS = [
    ("PDFMinerLoader", "pdf", lambda p: PDFMinerLoader().load(p)),
    ("PDFMinerWordLoader", "pdf", lambda p: PDFMinerWordLoader().load(p)),
    ("PDFPlumberLoader", "pdf", lambda p: PDFPlumberLoader().load(p)),
    ("TabulaLoader", "pdf", lambda p: TabulaLoader().load(p)),
    ("TextInjectPDFPlumberLoader", "pdf", lambda p: TextInjectPDFPlumberLoader().load(p)),
    ("PyMuPDFLoader", "pdf", lambda p: PyMuPDFLoader().load(p)),
    ("PyMuPDFSpanLoader", "pdf", lambda p: PyMuPDFSpanLoader().load(p)),
    ("PythonDOCXLoader", "docx", lambda p: PythonDOCXLoader().load(p)),
    ("DOCX2PythonLoader", "docx", lambda p: DOCX2PythonLoader().load(p)),
    ("PythonDOCXTableLoader", "docx", lambda p: PythonDOCXTableLoader().load(p)),
    ("OpenpyxlLoader", "xlsx", lambda p: OpenpyxlLoader().load(p)),
    ("TXTLoader", "txt", lambda p: TXTLoader().load(p)),
    ("JSONElementsLoader", "json", lambda p: JSONElementsLoader().load(p)),
    ("read_json_file", "json", read_json_file),
    ("AdobePDFExtractLoader", "pdf",
     lambda p: AdobePDFExtractLoader("id", "secret", base_url=_closed_port_url()).load(p)),
    ("AzureAIDocumentIntelligenceRawLoader", "pdf",
     lambda p: AzureAIDocumentIntelligenceRawLoader(_closed_port_url(), "key").load(p)),
    ("AzureAIDocumentIntelligenceLoader", "pdf",
     lambda p: AzureAIDocumentIntelligenceLoader(_closed_port_url(), "key").load(p)),
    ("TalvirVisionOCRLoader", "pdf",
     lambda p: TalvirVisionOCRLoader("user", "password", "key", base_url=_closed_port_url()).load(p)),
]


def _missing(tmp_path, ext):
    return tmp_path / f"missing.{ext}"


def _directory(tmp_path, ext):
    path = tmp_path / f"folder.{ext}"
    path.mkdir()
    return path


def _below_a_file(tmp_path, ext):
    # Fails for root too, unlike a file without read permission.
    (tmp_path / "plain").write_bytes(b"x")
    return tmp_path / "plain" / f"inner.{ext}"


PATHS = [
    ("missing", _missing, FileNotFoundError, errno.ENOENT),
    ("directory", _directory, IsADirectoryError, errno.EISDIR),
    ("below-a-file", _below_a_file, NotADirectoryError, errno.ENOTDIR),
]


@pytest.mark.parametrize("make, error, code", [p[1:] for p in PATHS], ids=[p[0] for p in PATHS])
@pytest.mark.parametrize("ext, load", [l[1:] for l in LOADERS], ids=[l[0] for l in LOADERS])
def test_unreadable_paths_raise_the_hosts_os_error(tmp_path, ext, load, make, error, code):
    path = str(make(tmp_path, ext))
    with pytest.raises(OSError) as info:
        load(path)
    raised = info.value
    assert type(raised) is error
    assert (raised.errno, raised.strerror, raised.filename) == (code, os.strerror(code), path)
    # the host's own exception for the same failure reads the same
    assert str(raised) == str(error(code, os.strerror(code), path))
