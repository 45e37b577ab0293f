import json

import pytest

from orvant.loader import PipelineLoader
from orvant.loader.exception import UnsupportedFileExtensionError
from orvant.loader.json import JSONElementsLoader
from orvant.model.element_metadata import ValidationError


def record(text="t", **extra):
    return {"text": text, "structure": "paragraph",
            "metadata": {"source": "a.pdf", "source_type": "pdf", "loaded_datetime": "2024-03-05 14:07:09", **extra}}


def save(tmp_path, records, name="saved.json"):
    path = tmp_path / name
    path.write_text(json.dumps(records, indent=4), encoding="utf-8")
    return str(path)


def test_empty_array(tmp_path):
    assert JSONElementsLoader().load(save(tmp_path, [])) == []


@pytest.mark.parametrize("options", [{}, {"file_id": ""}, {"file_id": None}])
def test_records_come_back_as_stored(tmp_path, options):
    stored = [record("one", page_number=1, file_id="A", chunk_id="A-1", nested={"k": [1, 2.5, None]}),
              {**record("two"), "extra_top_level": 1}]
    out = JSONElementsLoader().load(save(tmp_path, stored), **options)
    assert out == [stored[0], record("two")]
    assert list(out[0]["metadata"]) == list(stored[0]["metadata"])


CHUNK = dict(file_id="A", chunk_id="A-7", next_chunk="C-7", previous_chunk=None, parent_chunk="", children_chunk=None)


@pytest.mark.parametrize(
    "metadata, new_id, expected",
    [
        (CHUNK, "B", dict(file_id="B", chunk_id="B-7", next_chunk="BC-7", previous_chunk=None, parent_chunk="",
                          children_chunk=None)),
        (dict(chunk_id="A-1", next_chunk="A-2"), "B", dict(chunk_id="A-1", next_chunk="A-2", file_id="B")),
        (dict(file_id="", chunk_id="A-1"), "B", dict(file_id="B", chunk_id="A-1")),
        (dict(file_id="A", chunk_id="A-1", next_chunk="A-2"), "A", dict(file_id="A", chunk_id="A-1", next_chunk="A-2")),
        (dict(file_id="A", chunk_id="A-A-1"), "B", dict(file_id="B", chunk_id="B-A-1")),
        (dict(file_id="A"), 5, dict(file_id=5)),  # nothing to re-prefix: stored as given
    ],
)
def test_new_file_id(tmp_path, metadata, new_id, expected):
    out = JSONElementsLoader().load(save(tmp_path, [record(**metadata)]), file_id=new_id)
    md = out[0]["metadata"]
    assert {k: v for k, v in md.items() if k not in ("source", "source_type", "loaded_datetime")} == expected
    assert list(md)[3:] == list(expected)  # keys keep their places; a new file_id goes last


@pytest.mark.parametrize(
    "metadata, new_id, error",
    [
        (dict(file_id="A", next_chunk=7), "B", AttributeError),
        (dict(file_id="A", chunk_id="A-1"), 5, TypeError),
    ],
)
def test_links_that_cannot_be_re_prefixed(tmp_path, metadata, new_id, error):
    with pytest.raises(error):
        JSONElementsLoader().load(save(tmp_path, [record(**metadata)]), file_id=new_id)


def test_chunk_relation_metadata_names_the_links_a_new_id_re_prefixes(tmp_path):
    keys = JSONElementsLoader.chunk_relation_metadata
    assert JSONElementsLoader().chunk_relation_metadata == keys and len(set(keys)) == len(keys) == 5
    # every key of the list is re-prefixed, and no other key is
    old = {key: "A-" + key for key in keys}
    [out] = JSONElementsLoader().load(
        save(tmp_path, [record(file_id="A", other="A-x", **old)]), file_id="B")
    md = out["metadata"]
    assert {key: md[key] for key in keys} == {key: "B-" + key for key in keys}
    assert md["other"] == "A-x" and md["file_id"] == "B"


def test_update_changes_elements_in_place():
    from orvant.model import Element

    elements = Element.from_list_dict([record(**CHUNK)])
    same = JSONElementsLoader()._update_elements_file_id(elements, "B")
    assert same is elements and elements[0].metadata.chunk_id == "B-7"


@pytest.mark.parametrize("name", ["saved.json", "saved.JSON", "saved.Json"])
def test_guard_passes_json_in_any_case(tmp_path, name):
    assert JSONElementsLoader().load(save(tmp_path, [record()], name)) == [record()]


def test_guard_refuses_other_extensions():
    with pytest.raises(UnsupportedFileExtensionError) as info:
        JSONElementsLoader().load("records.txt")
    assert info.value.message == "File extension 'txt' is not supported for 'JSON Elements Loader'"


def test_bad_files(tmp_path):
    loader = JSONElementsLoader()
    with pytest.raises(FileNotFoundError):
        loader.load(str(tmp_path / "none.json"))
    bad = tmp_path / "bad.json"
    bad.write_text("[{", encoding="utf-8")
    with pytest.raises(json.JSONDecodeError):
        loader.load(str(bad))
    bad.write_bytes(b'["\xff"]')
    with pytest.raises(UnicodeDecodeError):
        loader.load(str(bad))
    no_structure = record()
    del no_structure["structure"]
    with pytest.raises(KeyError, match="structure"):
        loader.load(save(tmp_path, [no_structure]))
    with pytest.raises(ValueError):
        loader.load(save(tmp_path, [{"text": "x", "structure": "s", "metadata": {"source": 1}}]))


def test_loaded_elements_are_ignored_and_pipeline_works(tmp_path):
    path = save(tmp_path, [record("kept")])
    assert JSONElementsLoader().load(path, [record("earlier")]) == [record("kept")]
    p = PipelineLoader()
    p.add_loader(JSONElementsLoader())
    assert p.load(path, file_id="N")[0]["metadata"]["file_id"] == "N"


def _without(key):
    r = record()
    del r[key]
    return r


def _with(key, value, in_metadata=False):
    r = record()
    (r["metadata"] if in_metadata else r)[key] = value
    return r


def _without_in_metadata(key):
    r = record()
    del r["metadata"][key]
    return r


# content of a bad file (raw bytes are written as they are): (the error the reader or the element
# model raises for it, words the message must hold beside the file name)
BAD_CONTENT = {
    "an object at the top": ({"records": [record()]}, TypeError, ["JSON object", "array"]),
    "an empty object at the top": ({}, TypeError, ["JSON object", "array"]),
    "a string at the top": ("records", TypeError, ["JSON string", "array"]),
    "null at the top": (None, TypeError, ["JSON null", "array"]),
    "a list of numbers": ([1, 2], TypeError, ["index 0", "JSON number"]),
    "a list of lists": ([[record()]], TypeError, ["index 0", "JSON array"]),
    "a null among records": ([record(), None], TypeError, ["index 1", "JSON null"]),
    "a record without text": ([record(), record(), _without("text")], KeyError, ["index 2", '"text"']),
    "a record without structure": ([_without("structure")], KeyError, ["index 0", '"structure"']),
    "a record without metadata": ([_without("metadata")], KeyError, ["index 0", '"metadata"']),
    "metadata that is a list": ([{"text": "t", "structure": "s", "metadata": [1]}], TypeError,
                                ["index 0", '"metadata"', "JSON array"]),
    "a number as text": ([record(), _with("text", 5)], ValidationError, ["index 1", '"text"', "JSON number"]),
    "null as structure": ([_with("structure", None)], ValidationError, ["index 0", '"structure"', "JSON null"]),
    "metadata without source": ([_without_in_metadata("source")], ValidationError, ["index 0", '"source"']),
    "a number as loaded_datetime": ([record(), record(), _with("loaded_datetime", 2024, True)], ValidationError,
                                    ["index 2", '"loaded_datetime"', "JSON number"]),
    # the first faulty record is named, whatever the records after it lack
    "a bad value, then a record without a key": ([_with("text", 5), _without("structure")], ValidationError,
                                                 ["index 0", '"text"']),
    "a bad metadata value, then a record that is no object": ([_with("source", 1, True), 3], ValidationError,
                                                              ["index 0", '"source"']),
    "a record without a key, then a bad value": ([record(), _without("metadata"), _with("text", 5)], KeyError,
                                                 ["index 1", '"metadata"']),
    "a truncated file": (b'[{"text": "t", "structure": "s", "meta', json.JSONDecodeError, ["JSON", "char 33"]),
    "an empty file": (b"", json.JSONDecodeError, ["JSON", "char 0"]),
    "arrays nested too deep": (b"[" * 100_000, RecursionError, ["too deep"]),
    "text that is not UTF-8": (b'[{"text": "caf\xe9"}]', UnicodeDecodeError, ["UTF-8", "0xe9", "position 14"]),
}


@pytest.mark.parametrize("case", list(BAD_CONTENT))
def test_a_file_of_no_element_records_names_the_file_and_the_fault(tmp_path, case):
    content, kind, words = BAD_CONTENT[case]
    path = tmp_path / "my records.json"
    if isinstance(content, bytes):
        path.write_bytes(content)
    else:
        path.write_text(json.dumps(content), encoding="utf-8")
    with pytest.raises(ValueError) as info:
        JSONElementsLoader().load(str(path))
    error = info.value
    assert isinstance(error, kind)  # what the reader or the element model raises for such content
    assert type(error).__module__ == "orvant.loader.json.json_elements_loader"
    message = str(error)
    assert message.startswith(str(path)) and all(w in message for w in words), message
    assert message.count("\n") == 0


def test_the_readers_own_fields_stay_on_the_loaders_error(tmp_path):
    path = tmp_path / "saved.json"
    path.write_text(json.dumps([record(), _with("text", 5)]), encoding="utf-8")
    with pytest.raises(ValidationError) as info:
        JSONElementsLoader().load(str(path))
    cause = info.value.__cause__
    assert type(cause) is ValidationError and info.value.errors() == cause.errors()
    assert [e["loc"] for e in info.value.errors()] == [("text",)]

    path.write_bytes(b'[\n{"text": ]')
    with pytest.raises(json.JSONDecodeError) as info:
        JSONElementsLoader().load(str(path))
    assert (info.value.msg, info.value.lineno, info.value.colno, info.value.pos) == ("Expecting value", 2, 10, 11)

    path.write_bytes(b'["ab\xff"]')
    with pytest.raises(UnicodeDecodeError) as info:
        JSONElementsLoader().load(str(path))
    assert (info.value.encoding, info.value.start, info.value.end, info.value.reason) == \
        ("utf-8", 4, 5, "invalid start byte")
