import os
import subprocess
import sys

import pytest

_FIXTURES = os.path.join(os.path.dirname(__file__), "..", "..", "fixtures")
_OUT = os.path.abspath(os.path.join(_FIXTURES, "out"))


@pytest.fixture(scope="session")
def pdf_dir():
    """The folder of generated PDF fixtures (made on first use)."""
    if not os.path.exists(os.path.join(_OUT, "pdf_truncated.pdf")):
        subprocess.run([sys.executable, os.path.join(_FIXTURES, "gen_pdf.py"), _OUT], check=True)
    return _OUT


@pytest.fixture(autouse=True)
def prompt_polls(monkeypatch):
    """The loaders' service clients poll as soon as the stand-ins' Retry-After: 0 allows, instead of
    at their one-second floor: the floor itself is tested on the clients (tests/platform/service)."""
    import functools

    from orvant.loader.pdf import adobe_pdf_extract_loader, azure_ai_document_intelligence_raw_loader

    for module, name in ((azure_ai_document_intelligence_raw_loader, "DocumentIntelligenceClient"),
                         (adobe_pdf_extract_loader, "PDFServices")):
        monkeypatch.setattr(module, name, functools.partial(getattr(module, name), poll_interval=0))
