import base64
import re
import shutil

import pytest

from orvant.loader.docx import DOCX2PythonLoader
from orvant.loader.exception import UnsupportedFileExtensionError
from tests.fixtures.gen_docx import PNG_A, PNG_B


def texts(records, structure=None):
    return [r["text"] for r in records if structure is None or r["structure"] == structure]


def test_paragraphs_keep_style_names_and_leading_spaces(docx):
    records = DOCX2PythonLoader().load(docx("styles.docx"))
    got = [(r["text"], r["metadata"]["style_name"]) for r in records]
    assert got[:7] == [("Report", "Title"), ("1", "Heading 1"), ("Scope", "Heading 2"),
                       ("  two spaces around", "Normal"), ("", "Normal"), ("", "Normal"),
                       ("caption text", "Caption")]
    assert ("list item", "List Paragraph") in got
    assert ("a\tb\nc", "Normal") in got
    assert ("kept inserted", "Normal") in got  # insertions kept, deletions left out
    assert ("page 3", "Normal") in got  # field result, not its code
    assert ("block content control", "Normal") in got and ("inline control", "Normal") in got
    for r in records:
        assert r["structure"] == "uncategorized"
        assert list(r["metadata"]) == ["source", "source_type", "loaded_datetime", "style_name"]
        assert r["metadata"]["source"] == "styles.docx" and r["metadata"]["source_type"] == "docx"


def test_tables_are_trimmed_and_one_column_tables_become_paragraphs(docx):
    records = DOCX2PythonLoader().load(docx("tables.docx"))
    tables = [r["metadata"]["raw_table"] for r in records if r["structure"] == "table"]
    assert tables[0] == [["ragged head", "", ""], ["a", "b", "c"], ["d", "e", "f"]]
    assert tables[1] == [["x", "y"], ["z", "w"]]  # blank last column and blank middle row gone
    assert tables[2] == [["first line\nsecond line", "next"]]
    assert tables[3] == [["wide", "wide", "tall"], ["l", "m", "tall"], ["n", "o", "p"]]
    assert tables[4] == [["outer\nin1\nin2", "side"]]
    assert len(tables) == 5  # the all-blank table gives nothing
    assert ["single one", "single two"] == [r["text"] for r in records
                                            if r["text"].startswith("single")]
    assert all("style_name" not in r["metadata"] for r in records if r["structure"] == "table")
    first = next(r for r in records if r["structure"] == "table")
    lines = first["text"].split("\n")
    assert re.match(r"^\|\s*\|\s*0\s*\|\s*1\s*\|\s*2\s*\|$", lines[0])
    assert re.match(r"^\|\s*0\s*\|\s*ragged head\s*\|", lines[2])


def test_merged_cells_left_empty_when_not_duplicated(docx):
    records = DOCX2PythonLoader(duplicate_merged_cells=False).load(docx("tables.docx"))
    tables = [r["metadata"]["raw_table"] for r in records if r["structure"] == "table"]
    assert tables[3] == [["wide", "", "tall"], ["l", "m", ""], ["n", "o", "p"]]


def test_headers_first_then_body_then_footers(docx):
    records = DOCX2PythonLoader().load(docx("headers.docx"))
    structures = [r["structure"] for r in records]
    assert structures == sorted(structures, key=["header", "uncategorized", "footer"].index)
    assert texts(records, "header") == ["Default header", "", "hdr cell a", "hdr cell b", "First page header",
                                        "Third section header  ", "Even page header"]
    assert texts(records, "footer") == ["Default footer", "First page footer"]
    header = next(r for r in records if r["structure"] == "header")
    assert list(header["metadata"]) == ["source", "source_type", "loaded_datetime"]


def test_note_marks_take_their_own_note(docx):
    records = DOCX2PythonLoader().load(docx("notes.docx"))
    assert records[0]["text"] == ("Multi[First note, paragraph one.\nFirst note, paragraph two.] empty end"
                                  "[The only endnote.]")
    # Eleven more notes: the tenth and later marks are answered by their own notes.
    assert records[1]["text"] == "".join(f" n{i}[Note number {i}.]" for i in range(3, 14))


def test_images_become_elements_and_tables_stay_whole(docx):
    records = DOCX2PythonLoader().load(docx("media.docx"))
    a, b = base64.b64encode(PNG_A).decode(), base64.b64encode(PNG_B).decode()
    got = [(r["structure"], r["text"]) for r in records[:10]]
    assert got == [("uncategorized", "Picture: "), ("image", a), ("uncategorized", " and again "), ("image", a),
                   ("uncategorized", ""),
                   ("uncategorized", ""), ("image", a), ("uncategorized", ""), ("image", a), ("uncategorized", "")]
    table_at = next(i for i, r in enumerate(records) if r["structure"] == "table")
    assert records[table_at + 1]["structure"] == "image" and records[table_at + 1]["text"] == b
    assert sum(r["structure"] == "table" for r in records) == 1
    # raw_table keeps the cell texts as read, marks included
    assert records[table_at]["metadata"]["raw_table"] == [["label", "----media/image2.png----"], ["second", "row"]]
    assert "raw_table" in records[table_at + 1]["metadata"]
    assert records[1]["metadata"]["style_name"] == "Normal"  # pieces share the paragraph's keys


def test_hyperlinks_become_markdown(docx):
    records = DOCX2PythonLoader().load(docx("media.docx"))
    t = texts(records, "uncategorized")
    assert "Visit [the site](https://example.com/path?q=1&r=2) now." in t
    assert "[odd target](https://example.com/say?%22hi%22)" in t
    assert "internal anchor" in t  # a link inside the document is kept as its text
    assert "two\nlines" in t  # a link text over two lines stays plain text
    assert "literal <b>markup</b> & text" in t


_PATTERN = r'<a\s+(?:[^>]*?\s+)?href="([^"]*)"[^>]*?>(.*?)</a>'


@pytest.mark.parametrize("text", [
    '<a href="u">t</a>',
    'x <a  class="c" href="u" id="i">t <b>b</b></a> y <a href="v">w</a>',
    '<A HREF="u">t</A>', "<a href='u'>t</a>", "<a href=u>t</a>", '<a href="u">t\nx</a>',
    '<a href="">empty</a>', '<a href="1" x href="2">t</a>', '<a href="1" x href="2>t</a>',
    '<a x="1">y</a><a href="2">z</a>', '<a\thref="u"\n>t</a>', '<a\u00a0href="ü">ß</a>',
    '<ahref="u">t</a>', '<a href="u">', "no anchor", '<a href="a>b">c</a></a>',
])
def test_hyperlink_rewrite_matches_the_pattern(text):
    class E:
        def __init__(self, t):
            self.text = t
    elements = [E(text)]
    assert DOCX2PythonLoader()._convert_hyperlink_to_markdown(elements)[0].text == re.sub(_PATTERN, r"[\2](\1)", text)


def test_original_source_and_loaded_elements(docx, tmp_path):
    loader = DOCX2PythonLoader()
    records = loader.load(docx("styles.docx"), loaded_elements=[{"text": "x"}], original_source="s3://bucket/k.docx")
    assert {r["metadata"]["source"] for r in records} == {"s3://bucket/k.docx"}
    assert all(r["text"] != "x" for r in records)
    assert loader.load(docx("styles.docx"), original_source="")[0]["metadata"]["source"] == "styles.docx"
    upper = tmp_path / "Upper.Docx"
    shutil.copy(docx("styles.docx"), upper)
    assert loader.load(str(upper))[0]["metadata"]["source"] == "Upper.Docx"


@pytest.mark.parametrize("source,ext", [("report.pdf", "pdf"), ("data.docx.bak", "bak"), ("nodot", "nodot")])
def test_extension_guard(source, ext):
    with pytest.raises(UnsupportedFileExtensionError) as info:
        DOCX2PythonLoader().load(source)
    assert ext in info.value.message and "DOCX2Python Loader" in info.value.message
