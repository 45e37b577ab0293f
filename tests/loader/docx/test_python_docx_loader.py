import pytest

from orvant.loader.docx import PythonDOCXLoader
from orvant.loader.exception import UnsupportedFileExtensionError


def test_sections_give_header_body_footer_each(docx):
    records = PythonDOCXLoader().load(docx("headers.docx"))
    got = [(r["structure"], r["text"]) for r in records]
    section = lambda head, title, body: [("header", h) for h in head] + [
        ("uncategorized", title), ("uncategorized", body), ("footer", "Default footer")]
    # Section two has no header or footer of its own: it repeats section one's. Only default
    # variants are read; tables inside a header give nothing.
    assert got == (section(["Default header", ""], "Section one", "body one")
                   + section(["Default header", ""], "Section two", "body two")
                   + section(["Third section header"], "Section three", "body three"))
    assert records[0]["metadata"]["style_name"] == "Header"  # stored as "header"
    assert records[1]["metadata"]["style_name"] == "Normal"
    assert list(records[0]["metadata"]) == ["source", "source_type", "loaded_datetime", "style_name"]
    assert len({id(r["metadata"]) for r in records}) == len(records)


def test_body_paragraphs_and_tables(docx):
    records = PythonDOCXLoader().load(docx("tables.docx"))
    assert records[0]["text"] == "before tables" and records[-1]["text"] == "after tables"
    tables = [r["metadata"]["raw_table"] for r in records if r["structure"] == "table"]
    assert tables == [
        [["ragged head", "", ""], ["a", "b", "c"], ["d", "e", "f"]],
        [["single one"], ["single two"]],  # one column: still a table here
        [["x", "y"], ["z", "w"]],
        [["first line\nsecond line", "next"]],
        [["wide", "wide", "tall"], ["l", "m", "tall"], ["n", "o", "p"]],
        [["outer\nin1\nin2", "side"]],
    ]
    assert all(list(r["metadata"]) == ["source", "source_type", "loaded_datetime", "raw_table"]
               for r in records if r["structure"] == "table")


def test_empty_paragraphs_dropped_and_trailing_space_trimmed(docx):
    records = PythonDOCXLoader().load(docx("styles.docx"))
    got = [(r["text"], r["metadata"]["style_name"]) for r in records]
    assert got[:4] == [("Report", "Title"), ("1", "Heading 1"), ("Scope", "Heading 2"),
                       ("  two spaces around", "Normal")]
    assert all(r["text"] for r in records)


def test_file_written_by_python_docx(docx):
    records = PythonDOCXLoader().load(docx("basic_python_docx.docx"))
    assert [(r["structure"], r["text"]) for r in records if r["structure"] != "table"] == [
        ("header", "python-docx header"), ("uncategorized", "Written by python-docx"),
        ("uncategorized", "Chapter"), ("uncategorized", "A plain paragraph."), ("uncategorized", "A quote."),
        ("footer", "python-docx footer")]
    table = next(r for r in records if r["structure"] == "table")
    assert table["metadata"]["raw_table"] == [["r0c0\nr0c1", "r0c0\nr0c1", "r0c2"], ["r1c0", "r1c1", "r1c2\nr2c2"],
                                              ["r2c0", "r2c1", "r1c2\nr2c2"]]


def test_options_and_loaded_elements(docx):
    loader = PythonDOCXLoader()
    plain = loader.load(docx("styles.docx"))
    again = loader.load(docx("styles.docx"), loaded_elements=[{"text": "x"}], original_source="not/a/file.docx")
    assert [r["text"] for r in plain] == [r["text"] for r in again]
    assert {r["metadata"]["source"] for r in again} == {"not/a/file.docx"}
    assert loader.load(docx("styles.docx"), original_source=None)[0]["metadata"]["source"] == "styles.docx"
    assert loader.load(source=docx("styles.docx"))[0]["text"] == "Report"
    with pytest.raises(KeyError):
        loader.load()


@pytest.mark.parametrize("source,ext", [("old.doc", "doc"), ("nodot", "nodot")])
def test_extension_guard(source, ext):
    with pytest.raises(UnsupportedFileExtensionError) as info:
        PythonDOCXLoader().load(source)
    assert ext in info.value.message and "PythonDOCX Loader" in info.value.message
