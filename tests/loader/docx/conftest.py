import os
import subprocess

import pytest

_FIXTURES = os.path.join(os.path.dirname(__file__), "..", "..", "fixtures")
_OUT = os.path.abspath(os.path.join(_FIXTURES, "out"))


@pytest.fixture(scope="session")
def docx_dir():
    """The folder of the generated DOCX fixtures (made here when one is missing)."""
    names = ["styles.docx", "tables.docx", "headers.docx", "notes.docx", "media.docx",
             "basic_python_docx.docx", "zip_bomb.docx", "external_entity.docx", "merged_grid.docx", "wide_grid.docx",
             "latin1_relationship_target.docx", "latin1_style_name.docx", "latin1_text.docx", "surrogate_text.docx"]
    if not all(os.path.exists(os.path.join(_OUT, n)) for n in names):
        subprocess.run(["/usr/bin/python3", os.path.join(_FIXTURES, "gen_docx.py"), _OUT], check=True)
    return _OUT


@pytest.fixture
def docx(docx_dir):
    return lambda name: os.path.join(docx_dir, name)
