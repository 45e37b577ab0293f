"""orvant.utils.file_utils: folders, paths, JSON/CSV/text files."""
import errno
import json
import os
import subprocess
import sys

import pytest

from orvant.utils.file_utils import (create_folder, create_full_path, read_json_file, save_file, save_to_csv,
                                     save_to_json)


def record(text="hello", **extra):
    meta = {"source": "a.pdf", "source_type": "pdf", "loaded_datetime": "2024-01-02 03:04:05"}
    meta.update(extra)
    return {"text": text, "structure": "uncategorized", "metadata": meta}


def test_package_exports_nothing_and_imports_no_module():
    code = ("import sys, orvant.utils as u; "
            "print([n for n in vars(u) if not n.startswith('__')], 'orvant.utils.file_utils' in sys.modules)")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                         env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert out.stdout.split() == ["[]", "False"]


@pytest.mark.parametrize("dir_path, filename, ext, expected", [
    ("out", "page", "json", "out/page.json"),
    ("out/", "page", "json", "out/page.json"),
    ("", "page", "json", "page.json"),
    ("out", "/abs/page", "json", "/abs/page.json"),
    ("out", "page", "", "out/page."),
    ("a//", "b c", "tar.gz", "a//b c.tar.gz"),
    ("/", "x", "txt", "/x.txt"),
])
def test_create_full_path(dir_path, filename, ext, expected):
    assert create_full_path(dir_path, filename, ext) == expected
    assert create_full_path(dir_path=dir_path, filename=filename, file_extension=ext) == \
        os.path.join(dir_path, f"{filename}.{ext}")


def test_create_folder_makes_parents_and_leaves_existing_things(tmp_path):
    target = tmp_path / "a" / "b" / "c"
    create_folder(str(target))
    assert target.is_dir()
    create_folder(str(target))  # exists: nothing happens
    f = tmp_path / "file"
    f.write_text("x")
    create_folder(str(f))  # a regular file: left alone
    assert f.read_text() == "x"
    with pytest.raises(NotADirectoryError):
        save_to_json([], str(f), "x")


def test_create_folder_on_a_dangling_link_fails_as_existing(tmp_path):
    link = tmp_path / "dangling"
    os.symlink(tmp_path / "missing", link)
    with pytest.raises(FileExistsError):
        create_folder(str(link))


def test_create_folder_errors_are_the_file_systems(tmp_path):
    (tmp_path / "f").write_text("")
    with pytest.raises(NotADirectoryError) as e:
        create_folder(str(tmp_path / "f" / "sub"))
    assert e.value.errno == errno.ENOTDIR


def test_save_to_json_writes_the_hosts_text(tmp_path):
    records = [record("caf\u00e9 \U0001F600", coordinates=(1, 2, 3, 4), ratio=1e16, small=1e-05,
                      big=10 ** 30, nan=float("nan"), nested={"k": [None, True, 0.1]}, empty={}),
               record("", page_number=2)]
    save_to_json(records, str(tmp_path / "new" / "deeper"), "doc")
    text = (tmp_path / "new" / "deeper" / "doc.json").read_bytes().decode("ascii")
    assert text == json.dumps(records, indent=4)
    assert "\\u00e9" in text and "\\ud83d\\ude00" in text
    back = read_json_file(str(tmp_path / "new" / "deeper" / "doc.json"))
    assert back[0]["metadata"]["coordinates"] == [1, 2, 3, 4]
    assert list(back[0]["metadata"]) == list(records[0]["metadata"])
    assert back[1] == records[1]


@pytest.mark.parametrize("value, text", [([], "[]"), ({}, "{}"), ({"a": []}, '{\n    "a": []\n}')])
def test_save_to_json_small_values(tmp_path, value, text):
    save_to_json(value, str(tmp_path), "v")
    assert (tmp_path / "v.json").read_text() == text


def test_save_to_json_twice_keeps_only_the_second(tmp_path):
    save_to_json([record("first, and longer")], str(tmp_path), "x")
    save_to_json([], str(tmp_path), "x")
    assert (tmp_path / "x.json").read_text() == "[]"


@pytest.mark.parametrize("bad, exc", [
    ([record(obj=object())], TypeError),
    ([{(1, 2): 1}], TypeError),
    ("circular", ValueError),
])
def test_save_to_json_failure_leaves_no_file(tmp_path, bad, exc):
    if bad == "circular":
        bad = [record()]
        bad[0]["metadata"]["self"] = bad
    folder = tmp_path / "made"
    with pytest.raises(exc):
        save_to_json(bad, str(folder), "x")
    assert folder.is_dir()
    assert not (folder / "x.json").exists()


def test_save_to_json_keyword_names(tmp_path):
    save_to_json(elements=[], folder_path=str(tmp_path), file_name="k")
    save_to_csv(elements=[{"a": 1}], folder_path=str(tmp_path), file_name="k")
    save_file(content="c", filename=str(tmp_path / "k.txt"))
    assert read_json_file(file_path=str(tmp_path / "k.json")) == []


def test_save_to_csv(tmp_path):
    records = [record("a, \"quoted\"\nline", page_number=1), record("back\\slash", extra=[1, "x"])]
    save_to_csv(records, str(tmp_path / "csv"), "out")
    text = (tmp_path / "csv" / "out.csv").read_text(encoding="utf-8")
    meta0 = str(records[0]["metadata"]).replace('"', '""')
    meta1 = str(records[1]["metadata"]).replace('"', '""')
    assert text == ("text,structure,metadata\n"
                    '"a, ""quoted""\nline",uncategorized,"%s"\n'
                    "back\\\\slash,uncategorized,\"%s\"\n" % (meta0, meta1))


def test_save_to_csv_unites_keys_and_leaves_missing_cells_empty(tmp_path):
    save_to_csv([{"a": 1, "b": None}, {"c": 2.5, "a": True}], str(tmp_path), "u")
    assert (tmp_path / "u.csv").read_text() == "a,b,c\n1,,\nTrue,,2.5\n"


def test_save_file(tmp_path):
    p = tmp_path / "t.txt"
    save_file("é\nline", str(p))
    assert p.read_bytes() == "é\nline".encode()


@pytest.mark.parametrize("content", [b"bytes", 12, None, ["x"]])
def test_save_file_refuses_non_strings_before_opening(tmp_path, content):
    p = tmp_path / "keep.txt"
    p.write_text("precious")
    with pytest.raises(TypeError, match="write\\(\\) argument must be str"):
        save_file(content, str(p))
    assert p.read_text() == "precious"
    with pytest.raises(TypeError):
        save_file(content, str(tmp_path / "never.txt"))
    assert not (tmp_path / "never.txt").exists()


def test_save_file_into_a_missing_folder_fails_and_makes_no_folder(tmp_path):
    with pytest.raises(FileNotFoundError) as e:
        save_file("x", str(tmp_path / "missing" / "f.txt"))
    assert e.value.filename == str(tmp_path / "missing" / "f.txt")
    assert not (tmp_path / "missing").exists()


def test_save_file_refuses_lone_surrogates_like_the_host(tmp_path):
    p = tmp_path / "s.txt"
    with pytest.raises(UnicodeEncodeError):
        save_file("a\ud800", str(p))


@pytest.mark.parametrize("content", [
    b'[{"a": 1, "a": 2, "b": NaN}]', b'{"x": [1.5, -Infinity, 123456789012345678901234567890]}',
    b'\r\n[1,\r\n 2]\r', '"caf\u00e9"'.encode(), b'"\\ud83d\\ude00"'])
def test_read_json_file_reads_what_the_host_reads(tmp_path, content):
    p = tmp_path / "r.json"
    p.write_bytes(content)
    with open(p, encoding="utf-8") as f:
        expected = json.load(f)
    assert repr(read_json_file(str(p))) == repr(expected)


@pytest.mark.parametrize("content, exc", [
    (b"[1,\r\n x]", json.JSONDecodeError),
    (b"\xef\xbb\xbf[]", json.JSONDecodeError),
    (b"[\"\xff\"]", UnicodeDecodeError),
    (b"\xed\xa0\x80", UnicodeDecodeError),
    (b"", json.JSONDecodeError),
])
def test_read_json_file_errors_are_the_hosts(tmp_path, content, exc):
    p = tmp_path / "bad.json"
    p.write_bytes(content)
    with pytest.raises(exc) as host:
        with open(p, encoding="utf-8") as f:
            json.load(f)
    with pytest.raises(exc) as ours:
        read_json_file(str(p))
    assert str(ours.value) == str(host.value)


def test_read_json_file_missing_file(tmp_path):
    with pytest.raises(FileNotFoundError):
        read_json_file(str(tmp_path / "nope.json"))
    with pytest.raises(IsADirectoryError):
        read_json_file(str(tmp_path))
