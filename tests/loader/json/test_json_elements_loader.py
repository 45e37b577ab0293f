import json

import pytest

from orvant.loader import PipelineLoader
from orvant.loader.exception import UnsupportedFileExtensionError
from orvant.loader.json import JSONElementsLoader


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


# content of a bad file: (the element model's error kind, words the message must hold beside the
# file name)
BAD_CONTENT = {
    "an object at the top": ({"records": [record()]}, TypeError, ["JSON object", "array"]),
    "a string at the top": ("records", TypeError, ["JSON string", "array"]),
    "a list of numbers": ([1, 2], TypeError, ["index 0", "JSON number"]),
    "a null among records": ([record(), None], TypeError, ["index 1", "JSON null"]),
    "a record without text": ([record(), record(), _without("text")], KeyError, ["index 2", '"text"']),
    "a record without structure": ([_without("structure")], KeyError, ["index 0", '"structure"']),
    "a record without metadata": ([_without("metadata")], KeyError, ["index 0", '"metadata"']),
    "metadata that is a list": ([{"text": "t", "structure": "s", "metadata": [1]}], TypeError,
                                ["index 0", '"metadata"', "JSON array"]),
}


@pytest.mark.parametrize("case", list(BAD_CONTENT))
def test_a_file_of_no_element_records_names_the_file_and_the_fault(tmp_path, case):
    content, kind, words = BAD_CONTENT[case]
    path = save(tmp_path, content, name="my records.json")
    with pytest.raises(ValueError) as info:
        JSONElementsLoader().load(path)
    error = info.value
    assert isinstance(error, kind)  # what the element model raises for such content
    assert type(error).__module__ == "orvant.loader.json.json_elements_loader"
    message = str(error)
    assert message.startswith(path) and all(w in message for w in words), message
    assert message.count("\n") == 0


def test_a_record_of_bad_values_names_the_file_beside_the_model_error(tmp_path):
    path = save(tmp_path, [record(), {"text": 5, "structure": "s", "metadata": record()["metadata"]}])
    with pytest.raises(ValueError) as info:
        JSONElementsLoader().load(path)
    assert any(path in note for note in info.value.__notes__)
