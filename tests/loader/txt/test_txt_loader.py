import re

import pytest

from orvant.loader import PipelineLoader
from orvant.loader.exception import UnsupportedFileExtensionError
from orvant.loader.txt import TXTLoader


def load_bytes(tmp_path, data, name="doc.txt", **kwargs):
    path = tmp_path / name
    path.write_bytes(data)
    return TXTLoader().load(str(path), **kwargs)


@pytest.mark.parametrize(
    "data, texts",
    [
        (b"", []),
        (b"one\r\ntwo\rthree", ["one\n", "two\n", "three"]),
        (b"a\nb\n", ["a\n", "b\n"]),
        (b"\n\n\n", ["\n", "\n", "\n"]),
        (b"\r\r\n\n", ["\n", "\n", "\n"]),
        (b"  \n\tx ", ["  \n", "\tx "]),
        (b"\xef\xbb\xbfbom\n", ["\ufeffbom\n"]),
        (b"f\x0cv\x0bs\xe2\x80\xa8p\xc2\x85e", ["f\x0cv\x0bs\u2028p\x85e"]),
        ("h\u00e9\u4e2d\U0001f600\r\n!".encode(), ["h\u00e9\u4e2d\U0001f600\n", "!"]),
    ],
)
def test_lines_and_line_ends(tmp_path, data, texts):
    records = load_bytes(tmp_path, data)
    assert [r["text"] for r in records] == texts
    # The host's own universal-newline reading gives the same lines.
    with open(tmp_path / "doc.txt", encoding="utf-8") as f:
        assert list(f) == texts


def test_record_shape_and_shared_metadata_values(tmp_path):
    records = load_bytes(tmp_path, b"a\nb\n")
    assert [list(r) for r in records] == [["text", "structure", "metadata"]] * 2
    assert {r["structure"] for r in records} == {"uncategorized"}
    m0, m1 = records[0]["metadata"], records[1]["metadata"]
    assert m0 == m1 and m0 is not m1
    assert list(m0) == ["source", "source_type", "loaded_datetime"]
    assert m0["source"] == "doc.txt" and m0["source_type"] == "txt"
    assert re.match(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$", m0["loaded_datetime"])
    m0["source"] = "changed"
    assert m1["source"] == "doc.txt"


@pytest.mark.parametrize(
    "original, recorded",
    [(None, "doc.txt"), ("", "doc.txt"), ("https://x.org/notes", "https://x.org/notes")],
)
def test_original_source(tmp_path, original, recorded):
    records = load_bytes(tmp_path, b"x", original_source=original)
    assert records[0]["metadata"]["source"] == recorded


def test_original_source_naming_an_existing_file_is_shortened(tmp_path):
    other = tmp_path / "orig.bin"
    other.write_bytes(b"")
    records = load_bytes(tmp_path, b"x", original_source=str(other))
    assert records[0]["metadata"]["source"] == "orig.bin"


@pytest.mark.parametrize("name", ["UP.TXT", "two.tar.txt", "mixed.TxT"])
def test_extension_in_any_case(tmp_path, name):
    assert [r["text"] for r in load_bytes(tmp_path, b"x", name=name)] == ["x"]


def test_wrong_extension_never_touches_the_file(tmp_path):
    with pytest.raises(UnsupportedFileExtensionError) as info:
        TXTLoader().load(str(tmp_path / "missing.bak"))
    assert info.value.message == "File extension 'bak' is not supported for 'TXT Loader'"
    with pytest.raises(UnsupportedFileExtensionError, match="File extension '' is not supported for 'TXT Loader'"):
        TXTLoader().load("ends.")


def test_file_errors_pass_through(tmp_path):
    with pytest.raises(FileNotFoundError):
        TXTLoader().load(str(tmp_path / "missing.txt"))
    (tmp_path / "dir.txt").mkdir()
    with pytest.raises(IsADirectoryError):
        TXTLoader().load(str(tmp_path / "dir.txt"))


@pytest.mark.parametrize(
    "data, start, end, reason",
    [
        (b"ok\nab\xffcd\n", 2, 3, "invalid start byte"),
        (b"x\xed\xa0\x80", 1, 2, "invalid continuation byte"),  # an encoded surrogate
        (b"x\xc0\xaf", 1, 2, "invalid start byte"),  # overlong
        (b"x\xe4\xb8", 1, 3, "unexpected end of data"),
    ],
)
def test_invalid_utf8_is_a_decoding_error(tmp_path, data, start, end, reason):
    with pytest.raises(UnicodeDecodeError) as info:
        load_bytes(tmp_path, data)
    assert (info.value.start, info.value.end, info.value.reason) == (start, end, reason)
    with pytest.raises(UnicodeDecodeError) as host:
        data.decode("utf-8")
    assert host.value.reason == reason


def test_loaded_elements_are_ignored_and_pipeline_works(tmp_path):
    path = tmp_path / "doc.txt"
    path.write_bytes(b"l1\nl2")
    earlier = [{"text": "old", "structure": "x", "metadata": {}}]
    assert [r["text"] for r in TXTLoader().load(str(path), earlier)] == ["l1\n", "l2"]
    p = PipelineLoader()
    p.add_loader(TXTLoader())
    assert [r["text"] for r in p.load(str(path), original_source="orig")] == ["l1\n", "l2"]


def test_collector_state_is_kept_and_records_stay_collectable(tmp_path):
    import gc

    path = tmp_path / "doc.txt"
    path.write_bytes(b"a\nb\n")
    assert gc.isenabled()
    records = TXTLoader().load(str(path))
    assert gc.isenabled()
    gc.disable()
    try:
        TXTLoader().load(str(path))
        assert not gc.isenabled()
    finally:
        gc.enable()
    md = records[0]["metadata"]
    md["cycle"] = [md]
    assert gc.is_tracked(md)
