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
