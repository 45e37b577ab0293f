import os
import shutil

import pytest

from orvant import _core
from orvant.loader.docx import DOCX2PythonLoader, PythonDOCXLoader

DocxReadError = _core.platform.docx_reader.DocxReadError
LOADERS = [DOCX2PythonLoader(), PythonDOCXLoader()]


@pytest.mark.parametrize("loader", LOADERS, ids=type)
@pytest.mark.parametrize("name,message", [
    ("not_a_zip.docx", "not a zip archive"),
    ("no_main_part.docx", "main document part word/document.xml is missing"),
    ("malformed.docx", "word/document.xml is not well-formed XML"),
    ("external_entity.docx", "declares a DTD"),
    ("zip_bomb.docx", "word/document.xml inflates beyond the limit"),
    ("merged_grid.docx", "table 1 in part word/document.xml holds more than 67108864 bytes of cell text"),
    ("wide_grid.docx", "table 1 in part word/document.xml spans more than 4194304 grid positions"),
    ("latin1_relationship_target.docx", "word/_rels/document.xml.rels is not well-formed XML"),
    ("latin1_style_name.docx", "word/styles.xml is not well-formed XML"),
    ("latin1_text.docx", "word/document.xml is not well-formed XML"),
    ("surrogate_text.docx", "word/document.xml is not well-formed XML"),
])
def test_bad_packages_raise_a_clear_value_error(docx, loader, name, message):
    with pytest.raises(DocxReadError, match=message) as info:
        loader.load(docx(name))
    assert isinstance(info.value, ValueError)


@pytest.mark.parametrize("loader", LOADERS, ids=type)
def test_missing_file_and_folder(loader, tmp_path):
    with pytest.raises(FileNotFoundError) as info:
        loader.load(str(tmp_path / "missing.docx"))
    assert info.value.filename == str(tmp_path / "missing.docx")
    folder = tmp_path / "folder.docx"
    folder.mkdir()
    with pytest.raises(IsADirectoryError):
        loader.load(str(folder))


def test_unreadable_file(docx, tmp_path):
    if os.geteuid() == 0:
        pytest.skip("root reads every file")
    path = tmp_path / "locked.docx"
    shutil.copy(docx("styles.docx"), path)
    path.chmod(0)
    with pytest.raises(PermissionError):
        PythonDOCXLoader().load(str(path))
