import datetime
import os
import re
import subprocess
import sys

import pytest

from orvant.loader import BaseLoader
from orvant.loader.exception import UnsupportedFileExtensionError
from orvant.loader.loader_utils import (
    create_base_element_metadata,
    trim_table_empty_cells,
    validate_file_extension,
)


class _Guarded(BaseLoader):
    def __init__(self):
        self.calls = []

    @validate_file_extension("PDF", "PDF Miner Loader")
    def load(self, source, loaded_elements=None, **kwargs):
        self.calls.append((source, loaded_elements, kwargs))
        return ["loaded"]


def _message(ext, name):
    return f"File extension {ext!r} is not supported for {name!r}"


@pytest.mark.parametrize(
    "source",
    ["a.pdf", "a.PDF", "dir/a.Pdf", "report.final.pdf", "missing/file/that/does/not/exist.pdf"],
)
def test_guard_passes_the_right_extension_in_any_case(source):
    loader = _Guarded()
    assert loader.load(source, [1], k=2) == ["loaded"]
    assert loader.calls == [(source, [1], {"k": 2})]


@pytest.mark.parametrize(
    "source, ext",
    [
        ("scan.DOCX", "DOCX"),
        ("data.json", "json"),
        ("README", "README"),
        ("name.", ""),
        ("/srv/data.old/report", "old/report"),
        ("https://x.org/a.pdf?dl=1", "pdf?dl=1"),
        ("it's.o'k", "o'k"),
        ("a.b\"c'd", "b\"c'd"),
        ("a.tab\there", "tab\there"),
        ("a.back\\slash", "back\\slash"),
        ("a.ctl\x01\x7f", "ctl\x01\x7f"),
        ("a.\u00a0nb\u200bzw\u2028ls", "\u00a0nb\u200bzw\u2028ls"),
        ("a.\u00e9\u4e2d\U0001f600", "\u00e9\u4e2d\U0001f600"),
        ("a.\ud800lone\U000e0001\U0010ffff", "\ud800lone\U000e0001\U0010ffff"),
        ("a.\x85\xad\u0378", "\x85\xad\u0378"),
    ],
)
def test_guard_refuses_with_the_quoted_message(source, ext):
    loader = _Guarded()
    with pytest.raises(UnsupportedFileExtensionError) as info:
        loader.load(source=source)
    assert info.value.message == _message(ext, "PDF Miner Loader")
    assert str(info.value) == info.value.message
    assert info.value.args == (info.value.message,)
    assert loader.calls == []


def test_guard_compares_with_full_case_mapping():
    class Sharp(BaseLoader):
        @validate_file_extension("SS", "Sharp Loader")
        def load(self, source, loaded_elements=None, **kwargs):
            return "ran"

    assert Sharp().load("name.\u00df") == "ran"
    assert Sharp().load("name.sS") == "ran"
    with pytest.raises(UnsupportedFileExtensionError):
        Sharp().load("name.s")


def test_guard_takes_source_by_position_or_keyword_only():
    loader = _Guarded()
    with pytest.raises(KeyError, match="source"):
        loader.load()
    with pytest.raises(TypeError):
        loader.load(b"a.pdf")
    assert loader.calls == []
    # The wrapper does not take over the operation's name.
    assert _Guarded.load.__name__ != "load"


def test_error_class():
    err = UnsupportedFileExtensionError("pdf", "TXT Loader")
    assert isinstance(err, Exception)
    assert err.message == "File extension 'pdf' is not supported for 'TXT Loader'"
    assert not hasattr(err, "ext") and not hasattr(err, "loader_name")


DATETIME = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$")


def test_base_metadata_names_existing_files_by_base_name(tmp_path):
    f = tmp_path / "doc.final.txt"
    f.write_text("x")
    link = tmp_path / "link.txt"
    link.symlink_to(f)
    cases = {
        str(f): "doc.final.txt",
        str(link): "link.txt",
        str(tmp_path): str(tmp_path),
        str(tmp_path / "missing.txt"): str(tmp_path / "missing.txt"),
        "https://example.com/a.pdf": "https://example.com/a.pdf",
        "some content\nwith lines": "some content\nwith lines",
        "": "",
    }
    for source, recorded in cases.items():
        # the precise clock, as the core reads it: time.strftime reads the kernel's coarse clock,
        # which may still name the second before
        before = datetime.datetime.now().strftime("%Y-%m-%d %H:%M:%S")
        md = create_base_element_metadata(source, "txt")
        after = datetime.datetime.now().strftime("%Y-%m-%d %H:%M:%S")
        assert type(md).__name__ == "ElementMetadata"
        d = md.model_dump()
        assert list(d) == ["source", "source_type", "loaded_datetime"]
        assert d["source"] == recorded
        assert d["source_type"] == "txt"
        assert DATETIME.match(d["loaded_datetime"])
        assert before <= d["loaded_datetime"] <= after


def test_base_metadata_refuses_a_non_text_source_type():
    with pytest.raises(ValueError):
        create_base_element_metadata("a.txt", 5)


@pytest.mark.parametrize(
    "table, trimmed",
    [
        ([], []),
        ([[], ["", " "], ["\u00a0", "\u3000\t"]], []),
        ([["a", "", "c", "  "], [" ", ""], ["x"]], [["a", "", "c"], ["x", "", ""]]),
        ([[" a ", "  "]], [[" a "]]),
        ([["", "b"], ["c"]], [["", "b"], ["c", ""]]),
        ([["a", "\u200b"]], [["a", "\u200b"]]),  # a zero-width space is not white space
        ([["a", "\x1c\x85\u2028"]], [["a"]]),
        ([[1, None, "b", " "]], [[1, None, "b"]]),  # cells before the last non-blank are not tested
    ],
)
def test_trim_table(table, trimmed):
    before = [list(r) for r in table]
    out = trim_table_empty_cells(table)
    assert out == trimmed
    assert table == before
    if out:
        assert len({len(r) for r in out}) == 1


def test_trim_table_keeps_cell_objects_and_refuses_non_text_tail():
    cell = object()
    out = trim_table_empty_cells([[cell, " keep ", " "]])
    assert out[0][0] is cell and out[0][1] == " keep "
    with pytest.raises(TypeError):
        trim_table_empty_cells([["a", 3]])


def test_package_exports_and_import_order():
    import orvant.loader
    import orvant.loader.exception

    assert orvant.loader.__all__ == ["BaseLoader", "PipelineLoader"]
    assert orvant.loader.exception.__all__ == ["UnsupportedFileExtensionError"]
    code = (
        "import sys, orvant.loader.loader_utils;"
        "m=[k for k in sys.modules if k in ('orvant.loader.base_loader','orvant.loader.pipeline_loader')];"
        "print(m, 'orvant.loader.exception' in sys.modules)"
    )
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, check=True)
    assert out.stdout.strip() == "['orvant.loader.base_loader', 'orvant.loader.pipeline_loader'] True"


def test_base_loader_is_abstract():
    with pytest.raises(TypeError):
        BaseLoader()

    class Half(BaseLoader):
        pass

    with pytest.raises(TypeError):
        Half()

    class Whole(BaseLoader):
        def load(self, source, loaded_elements=None, **kwargs):
            return BaseLoader.load(self, source)

    assert Whole().load("x") is None
