import pytest

from orvant.parser.document import TXTParser

BASE = {"source": "notes.txt", "source_type": "txt", "loaded_datetime": "2026-12-12 10:00:00"}


def el(text, structure="uncategorized", **metadata):
    return {"text": text, "structure": structure, "metadata": {**BASE, **metadata}}


def test_uncategorized_become_paragraphs_and_nothing_else_changes(unchanged_input):
    records = [el("line one", page_number=1), el(""), el("\n"), el("T", "table"), el("H", "heading 2"),
               el("P", "paragraph"), el("U", "Uncategorized"), el("V", "uncategorized ")]
    out = unchanged_input(TXTParser().parse, records, header_footer_tolerance=5)
    assert [r["structure"] for r in out] == ["paragraph"] * 3 + ["table", "heading 2", "paragraph", "Uncategorized",
                                                                 "uncategorized "]
    assert [r["text"] for r in out] == [r["text"] for r in records]
    assert out[0]["metadata"] == records[0]["metadata"]


def test_declared_metadata_fields_come_first():
    record = {"text": "x", "structure": "uncategorized", "metadata": {"page_number": 3, **BASE, "extra": [1, 2]}}
    out = TXTParser().parse([record])
    assert list(out[0]["metadata"]) == ["source", "source_type", "loaded_datetime", "page_number", "extra"]


def test_empty_list():
    given = []
    out = TXTParser().parse(given)
    assert out == [] and out is not given


@pytest.mark.parametrize(
    "bad, error",
    [
        ({"text": "x", "metadata": BASE}, KeyError),
        ({"structure": "x", "metadata": BASE}, KeyError),
        ({"text": "x", "structure": "x"}, KeyError),
        ({"text": None, "structure": "x", "metadata": BASE}, ValueError),
        ({"text": "x", "structure": 3, "metadata": BASE}, ValueError),
        ({"text": "x", "structure": "x", "metadata": {**BASE, "source": 1}}, ValueError),
        ({"text": "x", "structure": "x", "metadata": {"source_type": "txt", "loaded_datetime": "now"}}, ValueError),
        ({"text": "x", "structure": "x", "metadata": [("source", "s")]}, TypeError),
        ({"text": "x", "structure": "x", "metadata": {**BASE, 1: "one"}}, TypeError),
    ],
)
def test_bad_records_fail_the_whole_call(bad, error):
    with pytest.raises(error) as info:
        TXTParser().parse([el("fine"), bad])
    if error is KeyError:
        missing = ({"text", "structure", "metadata"} - set(bad)).pop()
        assert info.value.args == (missing,)
