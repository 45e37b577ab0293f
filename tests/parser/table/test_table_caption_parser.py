import pytest

from orvant.parser.table import TableCaptionParser
from orvant.parser.table import table_caption_parser as module
from orvant.parser.table.table_caption_parser import curry_lower_caption_extractor, curry_upper_caption_extractor

BASE = {"source": "doc.pdf", "source_type": "pdf", "loaded_datetime": "2026-12-12 10:00:00"}


def el(text, structure="paragraph", **metadata):
    return {"text": text, "structure": structure, "metadata": {**BASE, **metadata}}


def table(text="| T |"):
    return el(text, "table")


def parse(records, **kwargs):
    return TableCaptionParser().parse(records, **kwargs)


def texts(out):
    return [r["text"] for r in out]


def test_constants():
    assert module.TABLE_AND_CAPTION_STRUCTURE == [
        "table", "paragraph", "title", "uncategorized", "heading",
        "heading 1", "heading 2", "heading 3", "heading 4", "heading 5", "heading 6",
    ]
    assert (module.UPPER_ELEMENT_IS_CAPTION, module.LOWER_ELEMENT_IS_CAPTION, module.MAX_CAPTION_LENGTH,
            module.REMOVE_CAPTION_FROM_ELEMENT, module.MAX_CAPTION_ELEMENTS, module.UPPER_CAPTION_EXTRACTOR,
            module.LOWER_CAPTION_EXTRACTOR) == (
        "upper_element_is_caption", "lower_element_is_caption", "max_caption_length",
        "remove_caption_from_element", "max_caption_elements", "upper_caption_extractor", "lower_caption_extractor")


def test_empty_and_tableless_lists_lose_only_blank_elements(unchanged_input):
    assert parse([]) == []
    records = [el("A"), el("  \n\u00a0"), el("", "footer"), el("B", "header")]
    assert unchanged_input(parse, records) == [records[0], records[3]]


def test_default_upper_caption(unchanged_input):
    records = [el("Table 1: Sales"), table()]
    out = unchanged_input(parse, records)
    assert out[0] == records[0]
    assert out[1]["text"] == "Table 1: Sales\n\n| T |"
    assert out[1]["metadata"]["upper_table_caption"] == "Table 1: Sales"
    assert list(out[1]["metadata"])[-1] == "upper_table_caption"


def test_remove_flag_drops_the_caption_element():
    out = parse([el("Table 1: Sales"), table()], remove_caption_from_element=True)
    assert texts(out) == ["Table 1: Sales\n\n| T |"]


def test_caption_is_trimmed_and_an_existing_key_replaced():
    t = table()
    t["metadata"]["upper_table_caption"] = "old"
    t["metadata"]["page_number"] = 2
    out = parse([el("  \tCaption text \n"), t])
    assert out[1]["text"] == "Caption text\n\n| T |"
    assert list(out[1]["metadata"].items())[-2:] == [("upper_table_caption", "Caption text"), ("page_number", 2)]


@pytest.mark.parametrize(
    "records, kwargs",
    [
        ([el("x", "footer"), table()], {}),  # the first visible element
        ([el("A"), table("| 1 |"), table("| 2 |")], {}),  # directly under another table
    ],
)
def test_tables_without_upper_caption(records, kwargs):
    out = parse(records, **kwargs)
    assert "upper_table_caption" not in out[-1]["metadata"]


def test_growth_stops_below_a_table():
    out = parse([el("A"), table("| 1 |"), el("B"), table("| 2 |")], max_caption_elements=3)
    assert out[3]["metadata"]["upper_table_caption"] == "B"


@pytest.mark.parametrize("between", ["footer", "header", "footnote", "image", "Paragraph"])
def test_invisible_elements_are_passed_over_and_kept_in_place(between):
    records = [el("Caption"), el("in between", between), table()]
    out = parse(records)
    assert out[1] == records[1]
    assert out[2]["metadata"]["upper_table_caption"] == "Caption"


@pytest.mark.parametrize("structure", ["title", "heading 2", "uncategorized", "heading"])
def test_titles_and_headings_are_captions(structure):
    assert parse([el("Sales", structure), table()])[1]["metadata"]["upper_table_caption"] == "Sales"


def test_several_elements_join_and_are_all_removed():
    records = [el("A"), el("B"), el("C"), table()]
    assert parse(records, max_caption_elements=3)[3]["metadata"]["upper_table_caption"] == "A\nB\nC"
    assert texts(parse(records, max_caption_elements=3, remove_caption_from_element=True)) == ["A\nB\nC\n\n| T |"]


@pytest.mark.parametrize("above, caption", [("efghi", "efghi\nabcd"), ("efghij", "abcd")])
def test_growth_keeps_the_sum_of_lengths_below_the_limit(above, caption):
    out = parse([el(above), el("abcd"), table()], max_caption_length=10, max_caption_elements=2)
    assert out[-1]["metadata"]["upper_table_caption"] == caption


@pytest.mark.parametrize("count", [0, -3])
def test_nearest_element_is_always_taken(count):
    assert parse([el("A"), table()], max_caption_elements=count)[1]["metadata"]["upper_table_caption"] == "A"


LONG_UPPER = "First sentence. " + "x" * 367 + ". Last sentence é!"  # 401 code points


@pytest.mark.parametrize(
    "text, remove, caption, remaining",
    [
        ("y" * 399 + "é", False, "y" * 399 + "é", "y" * 399 + "é"),  # 400: not shortened
        ("y" * 399 + "é", True, "y" * 399 + "é", None),
        (LONG_UPPER, False, "Last sentence é!", LONG_UPPER),
        (LONG_UPPER, True, "Last sentence é!", "First sentence. " + "x" * 367 + "."),
    ],
)
def test_over_long_upper_caption_is_cut_to_its_last_sentence(text, remove, caption, remaining):
    out = parse([el(text), table()], remove_caption_from_element=remove)
    assert out[-1]["metadata"]["upper_table_caption"] == caption
    assert texts(out[:-1]) == ([] if remaining is None else [remaining])


def test_over_long_lower_caption_is_cut_to_its_first_sentence():
    text = "Source: survey. " + "z" * 400
    out = parse([table(), el(text)], upper_element_is_caption=False, lower_element_is_caption=True,
                remove_caption_from_element=True)
    assert out[0]["text"] == "| T |\n\nSource: survey."
    assert out[0]["metadata"]["lower_table_caption"] == "Source: survey."
    assert out[1]["text"] == "z" * 400


def test_caller_extractor_decides_the_remaining_text():
    seen = []

    def extractor(text):
        seen.append(text)
        return ["CAP", "rest"]

    out = parse([el("w" * 401), table()], upper_caption_extractor=extractor)
    assert seen == ["w" * 401]
    assert texts(out) == ["rest", "CAP\n\n| T |"]


@pytest.mark.parametrize(
    "extractor, error",
    [(None, TypeError), (lambda t: ("one",), ValueError), (lambda t: ("a", "b", "c"), ValueError),
     (lambda t: 5, TypeError), (lambda t: ("a", 5), TypeError)],
)
def test_bad_extractors_fail_at_the_first_over_long_caption(extractor, error):
    assert parse([el("short"), table()], upper_caption_extractor=extractor)[1]["metadata"]["upper_table_caption"] == "short"
    with pytest.raises(error):
        parse([el("w" * 401), table()], upper_caption_extractor=extractor)


def test_extractor_errors_pass_out_unchanged():
    class Boom(Exception):
        pass

    def extractor(text):
        raise Boom("no")

    with pytest.raises(Boom):
        parse([el("w" * 401), table()], upper_caption_extractor=extractor)


def test_lower_pass_alone():
    out = parse([el("P"), table(), el("  Note: units are EUR  ")], upper_element_is_caption=False,
                lower_element_is_caption=True)
    assert "upper_table_caption" not in out[1]["metadata"]
    assert out[1]["text"] == "| T |\n\nNote: units are EUR"
    assert out[1]["metadata"]["lower_table_caption"] == "Note: units are EUR"
    last = parse([el("P"), table()], lower_element_is_caption=True)
    assert "lower_table_caption" not in last[1]["metadata"]


def test_both_passes():
    records = [el("P1"), table("| 1 |"), el("P2"), table("| 2 |")]
    out = parse(records, lower_element_is_caption=True)
    assert texts(out) == ["P1", "P1\n\n| 1 |\n\nP2", "P2", "P2\n\n| 2 |"]
    out = parse(records, lower_element_is_caption=True, remove_caption_from_element=True)
    assert texts(out) == ["P1\n\n| 1 |\n\n", "P2\n\n| 2 |"]
    assert out[0]["metadata"]["lower_table_caption"] == ""


@pytest.mark.parametrize(
    "kwargs",
    [{"upper_element_is_caption": None}, {"upper_element_is_caption": 0}, {"upper_element_is_caption": []}],
)
def test_present_false_options_switch_the_pass_off(kwargs):
    assert "upper_table_caption" not in parse([el("A"), table()], **kwargs)[1]["metadata"]


def test_blank_table_is_dropped_before_the_passes():
    assert texts(parse([el("A"), table("  "), table()])) == ["A", "A\n\n| T |"]


@pytest.mark.parametrize("key, value", [("max_caption_length", "400"), ("max_caption_elements", None)])
def test_limits_that_are_not_numbers_fail_when_compared(key, value):
    assert parse([el("A")], **{key: value}) == [el("A")]
    with pytest.raises(TypeError):
        parse([el("A"), el("B"), table()], **{key: value})


@pytest.mark.parametrize(
    "bad, error",
    [({"text": "x", "structure": "table"}, KeyError), ({"text": 1, "structure": "table", "metadata": BASE}, ValueError),
     ({"text": "x", "structure": "table", "metadata": {"source": "s"}}, ValueError),
     ({"text": "x", "structure": "table", "metadata": 5}, TypeError)],
)
def test_bad_records_fail(bad, error):
    with pytest.raises(error):
        parse([el("A"), bad])


UPPER_CASES = [
    ("Sales by region. Figures in millions.", " Figures in millions.", "Sales by region."),
    ("No mark here", "No mark here", ""),
    ("First part. Second part!? ", " Second part!? ", "First part."),
    ("Rates rose 3.5 percent", "5 percent", "Rates rose 3."),
    (". Leading mark", " Leading mark", "."),
    ("Wait... more", " more", "Wait..."),
    ("A. B.  .", " B.  .", "A."),
    ("...  ..", "...  ..", ""),
]


@pytest.mark.parametrize("text, caption, remaining", UPPER_CASES)
def test_upper_extractor(text, caption, remaining):
    assert curry_upper_caption_extractor(True)(text) == (caption, remaining)
    assert curry_upper_caption_extractor(False)(text) == (caption, text)


LOWER_CASES = [
    ("Table 3. Costs by year. Source: survey", "Table 3.", "Costs by year. Source: survey"),
    ("No mark here", "No mark here", ""),
    ("Ends with a mark.", "Ends with a mark.", ""),
    (". Leading mark", ".", "Leading mark"),
    ("  Spaced. Rest", "  Spaced.", "Rest"),
    ("Wait... more", "Wait.", ".. more"),
    ("One!\u3000\u2003Two ", "One!", "Two "),
]


@pytest.mark.parametrize("text, caption, remaining", LOWER_CASES)
def test_lower_extractor(text, caption, remaining):
    assert curry_lower_caption_extractor(1)(text) == (caption, remaining)
    assert curry_lower_caption_extractor(0)(text) == (caption, text)
