import pytest

from orvant.loader.docx import DOCX2PythonLoader, PythonDOCXLoader, PythonDOCXTableLoader
from orvant.loader.exception import UnsupportedFileExtensionError
from orvant.model import Element


def table_record(rows, source="earlier"):
    return {"text": "old text", "structure": "table",
            "metadata": {"source": source, "source_type": "docx", "loaded_datetime": "2000-01-01 00:00:00",
                         "raw_table": rows, "style_name": "kept?"}}


def text_record(text):
    return {"text": text, "structure": "uncategorized",
            "metadata": {"source": "earlier", "source_type": "docx", "loaded_datetime": "2000-01-01 00:00:00"}}


def test_without_earlier_elements_gives_tables_of_two_or_more_columns(docx):
    for earlier in (None, []):
        records = PythonDOCXTableLoader().load(docx("tables.docx"), earlier)
        assert [r["metadata"]["raw_table"][0] for r in records] == [
            ["ragged head", "", ""], ["x", "y"], ["first line\nsecond line", "next"], ["wide", "wide", "tall"],
            ["outer\nin1\nin2", "side"]]


@pytest.mark.parametrize("rows,matches", [
    ([["x", "y"], ["z", "w"]], True),
    ([[" w ", "z"], ["", "y"], ["x", "  "]], True),  # arrangement, blanks and outer spaces play no part
    ([["x", "y", "z", "w", "w"]], False),  # the earlier table holds "w" more often
    ([["x", "y", "z"]], False),  # one distinct text less
    ([["x", "y", "z", "w", "v"]], False),  # one more
    ([["X", "y"], ["z", "w"]], False),  # case counts
    ([["x"], ["y"], ["z"], ["w"]], True),  # a one-column earlier table may be replaced
    ([], False),
    ([["", " "]], False),
])
def test_matching_by_cell_texts(docx, rows, matches):
    earlier = [text_record("before"), table_record(rows), text_record("after")]
    out = PythonDOCXTableLoader().load(docx("tables.docx"), earlier, original_source="orig.docx")
    assert [r["text"] for r in out][0::2] == ["before", "after"]
    replaced = out[1]
    if matches:
        assert replaced["metadata"]["raw_table"] == [["x", "y"], ["z", "w"]]
        assert replaced["metadata"]["source"] == "orig.docx"
        assert "style_name" not in replaced["metadata"]
        assert replaced["text"].startswith("|")
    else:
        assert replaced == earlier[1]
    assert earlier[1]["text"] == "old text"  # the caller's records are untouched


def test_candidate_holding_a_text_more_often_still_matches(docx):
    rows = [["wide", "tall"], ["l", "m", "tall"], ["n", "o", "p"]]  # "wide" once, "tall" twice
    out = PythonDOCXTableLoader().load(docx("tables.docx"), [table_record(rows)])
    assert out[0]["metadata"]["raw_table"][0] == ["wide", "wide", "tall"]


def test_first_come_first_served(docx):
    rows = [["x", "y"], ["z", "w"]]
    out = PythonDOCXTableLoader().load(docx("tables.docx"), [table_record(rows), table_record(rows)])
    assert out[0]["metadata"]["source"] == "tables.docx"
    assert out[1]["metadata"]["source"] == "earlier"  # the one candidate is taken


def test_chain_after_docx2python_replaces_tables(docx):
    earlier = DOCX2PythonLoader().load(docx("tables.docx"))
    out = PythonDOCXTableLoader().load(docx("tables.docx"), earlier)
    assert len(out) == len(earlier)
    assert [r["structure"] for r in out] == [r["structure"] for r in earlier]
    assert [r["text"] for r in out if r["structure"] != "table"] == [r["text"] for r in earlier
                                                                     if r["structure"] != "table"]
    inner = [r for r in PythonDOCXLoader().load(docx("tables.docx")) if r["structure"] == "table"]
    inner = [r for r in inner if len(r["metadata"]["raw_table"][0]) > 1]
    assert [r["metadata"]["raw_table"] for r in out if r["structure"] == "table"] == \
        [r["metadata"]["raw_table"] for r in inner]


def test_helpers():
    loader = PythonDOCXTableLoader()
    assert loader._get_table_content_count([[" a ", "b", ""], ["a"]]) == {"a": 2, "b": 1}
    assert loader._is_table_match({"a": 1}, {"a": 3}) and not loader._is_table_match({"a": 3}, {"a": 1})
    elements = Element.from_list_dict([table_record([["a"]]), table_record([["a", "b"]]), text_record("t")])
    assert loader._filter_table_elements(elements) == [elements[1]]
    assert loader._find_matching_merged_table(Element.from_list_dict([table_record([["b"], ["a"]])])[0],
                                              elements) is elements[1]


def test_bad_earlier_records_and_extension(docx):
    with pytest.raises(KeyError):
        PythonDOCXTableLoader().load(docx("tables.docx"), [{"text": "t", "structure": "table"}])
    with pytest.raises(UnsupportedFileExtensionError) as info:
        PythonDOCXTableLoader().load("file.pdf", [text_record("x")])
    assert "PythonDOCX Loader" in info.value.message
