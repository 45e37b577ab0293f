import array
import copy
import logging

import numpy
import pytest

from orvant.parser.html.nested.html_json_processor import HTMLJsonProcessor
from orvant.parser.html.nested.html_nested_parser import HTMLNestedParser
from tests.parser.html.trees import PAGE, UUID4, br, context, labelled, node, page, table, text

NO_TITLE = {k: v for k, v in PAGE.items() if k != "title"}


def parse(*records, metadata=NO_TITLE):
    return HTMLNestedParser().parse(page(*records, metadata=metadata))


def test_golden_page_with_title_key_order_included():
    out = HTMLNestedParser().parse(page(
        node("ul", node("li", text("A")), node("li", text("B"), node("b", text("C")))),
        node("p", text("x"), node("a", text("y"), href="https://e.org/")),
    ))
    page_keys = ["source", "source_type", "loaded_datetime", "title", "charset"]
    assert [list(r) for r in out] == [["text", "structure", "metadata"]] * len(out)
    assert labelled(out) == [
        {"text": "Page", "structure": "title", "metadata": {**PAGE, "element_id": 1}},
        {"text": "- A", "structure": "paragraph",
         "metadata": {**PAGE, "list_type": ["ul"], "group_id": ["g1"], "index": [1], "is_list_first_item": True,
                      "element_id": 2}},
        {"text": "- B", "structure": "paragraph",
         "metadata": {**PAGE, "list_type": ["ul"], "group_id": ["g1"], "index": [2], "is_list_first_item": True,
                      "element_id": 3}},
        {"text": "C", "structure": "paragraph",
         "metadata": {**PAGE, "list_type": ["ul"], "group_id": ["g1"], "index": [2], "formats": ["b"],
                      "parent_id": 3, "element_id": 4}},
        {"text": "x", "structure": "paragraph", "metadata": {**PAGE, "group_id": ["g2"], "element_id": 5}},
        {"text": "[y](https://e.org/)", "structure": "paragraph",
         "metadata": {**PAGE, "group_id": ["g2"], "link": "https://e.org/", "parent_id": 5, "element_id": 6}},
    ]
    orders = [list(r["metadata"]) for r in out]
    assert orders[0] == page_keys + ["element_id"]
    assert orders[1] == page_keys + ["list_type", "group_id", "index", "is_list_first_item", "element_id"]
    assert orders[3] == page_keys + ["list_type", "group_id", "index", "formats", "parent_id", "element_id"]
    assert orders[5] == page_keys + ["group_id", "link", "parent_id", "element_id"]


# (tree, [(text, structure, working keys)]) for pages without a title; group ids as g1, g2, ...
CONTEXT_CASES = {
    "ordered list skips non-items in numbering": (
        [node("ol", node("li", text("one")), node("div", text("d")), node("li", text("two")))],
        [("1. one", "paragraph", {"list_type": ["ol"], "group_id": ["g1"], "index": [1], "is_list_first_item": True,
                                  "element_id": 1}),
         ("d", "paragraph", {"list_type": ["ol"], "group_id": ["g1"], "parent_id": 1, "element_id": 2}),
         ("2. two", "paragraph", {"list_type": ["ol"], "group_id": ["g1"], "index": [2], "is_list_first_item": True,
                                  "element_id": 3})]),
    "first child of an item is a format tag": (
        [node("ul", node("li", node("strong", text("a")), text("c")))],
        [("- a", "paragraph", {"list_type": ["ul"], "group_id": ["g1"], "index": [1], "is_list_first_item": True,
                               "formats": ["strong"], "element_id": 1}),
         ("c", "paragraph", {"list_type": ["ul"], "group_id": ["g1"], "index": [1], "parent_id": 1,
                             "element_id": 2})]),
    "nested ordered list after the item's text": (
        [node("ol", node("li", text("x"), node("ol", node("li", text("y")))))],
        [("1. x", "paragraph", {"list_type": ["ol"], "group_id": ["g1"], "index": [1], "is_list_first_item": True,
                                "element_id": 1}),
         ("    1. y", "paragraph", {"list_type": ["ol", "ol"], "group_id": ["g1", "g2"], "index": [1, 1],
                                    "is_list_first_item": True, "parent_id": 1, "element_id": 2})]),
    "three levels of lists indent twice": (
        [node("ul", node("li", node("ul", node("li", node("ol", node("li", text("z"))))))),],
        [("        1. z", "paragraph", {"list_type": ["ul", "ul", "ol"], "group_id": ["g1", "g2", "g3"],
                                        "index": [1, 1, 1], "is_list_first_item": True, "element_id": 1})]),
    "line break inside a list item": (
        [node("ul", node("li", text("a"), br(), text("b")))],
        [("- a", "paragraph", {"list_type": ["ul"], "group_id": ["g1"], "index": [1], "is_list_first_item": True,
                               "element_id": 1}),
         ("\nb", "paragraph", {"list_type": ["ul"], "group_id": ["g1"], "index": [1], "parent_id": 1,
                               "element_id": 2})]),
    "line break in a paragraph ends its group and opens none": (
        [node("p", text("a"), br(), text("b"), text("c"))],
        [("a", "paragraph", {"group_id": ["g1"], "element_id": 1}),
         ("b", "paragraph", {"group_id": [], "element_id": 2}),
         ("c", "paragraph", {"group_id": ["g1"], "parent_id": 2, "element_id": 3})]),
    "paragraph of one part has no group": (
        [node("p", text("only"))],
        [("only", "paragraph", {"element_id": 1})]),
    "heading keeps its structure for formatted parts": (
        [node("h2", text("t"), node("b", text("u")))],
        [("t", "heading 2", {"element_id": 1}),
         ("u", "heading 2", {"formats": ["b"], "element_id": 2})]),
    "outermost structured tag decides": (
        [node("header", node("h1", text("h")))],
        [("h", "header", {"element_id": 1})]),
    "div of three texts": (
        [node("div", text("1"), text("2"), text("3"))],
        [("1", "paragraph", {"element_id": 1}), ("2", "paragraph", {"element_id": 2}),
         ("3", "paragraph", {"element_id": 3})]),
    "link without href": (
        [node("a", text("t"))],
        [("t", "paragraph", {"link": None, "element_id": 1})]),
    "inner link replaces the outer target": (
        [node("a", node("a", text("t"), href="in"), href="out")],
        [("[t](in)", "paragraph", {"link": "in", "element_id": 1})]),
    "list marker goes before the link form": (
        [node("ul", node("li", node("a", text("t"), href="u")))],
        [("- [t](u)", "paragraph", {"list_type": ["ul"], "group_id": ["g1"], "index": [1],
                                    "is_list_first_item": True, "link": "u", "element_id": 1})]),
    "top-level text and break": (
        [text("plain"), br()],
        [("plain", "paragraph", {"element_id": 1}), ("\n", "paragraph", {"element_id": 2})]),
    "breaks inside containers give nothing": (
        [node("div", br(), br(), text("t"))],
        [("t", "paragraph", {"element_id": 1})]),
    "input record's text": (
        [node("form", {"tag": "input", "content": [text("")], "class": None})],
        [("", "paragraph", {"element_id": 1})]),
    "two lists, two groups": (
        [node("ul", node("li", text("a"))), node("ul", node("li", text("b")))],
        [("- a", "paragraph", {"list_type": ["ul"], "group_id": ["g1"], "index": [1], "is_list_first_item": True,
                               "element_id": 1}),
         ("- b", "paragraph", {"list_type": ["ul"], "group_id": ["g2"], "index": [1], "is_list_first_item": True,
                               "element_id": 2})]),
}


@pytest.mark.parametrize("case", CONTEXT_CASES, ids=list(CONTEXT_CASES))
def test_context_of_emitted_elements(case):
    tree, expected = CONTEXT_CASES[case]
    assert context(parse(*copy.deepcopy(tree))) == expected


def test_group_ids_are_fresh_per_list_and_per_call():
    tree = page(node("ul", node("li", text("a")), node("li", text("b"))), node("ol", node("li", text("c"))),
                metadata=NO_TITLE)
    first = HTMLNestedParser().parse(copy.deepcopy(tree))
    second = HTMLNestedParser().parse(copy.deepcopy(tree))
    ids = [r["metadata"]["group_id"] for r in first]
    assert all(UUID4.match(g) for gs in ids for g in gs)
    assert ids[0] == ids[1] != ids[2]
    assert {g for gs in ids for g in gs}.isdisjoint({g for r in second for g in r["metadata"]["group_id"]})


TABLE_CASES = {
    "header and body": (
        table([["Name", "Age"], ["Al", "30"]], ["header", "body"], [4, 3]),
        ["| Name | Age |\n|------|-----|\n| Al   | 30  |\n"], [4, 3]),
    "synthetic header widens the caller's widths": (
        table([["a", "bb"], ["c", "d"]], ["body", "body"], [3, 2]),
        ["| Data 1 | Data 2 |\n|--------|--------|\n| a      | bb     |\n| c      | d      |\n"], [6, 6]),
    "footer goes to the end of its own block": (
        table([["H", "I"], ["b", "c"], ["f", "g"], ["H2", "I2"], ["d", "e"]],
              ["header", "body", "footer", "header", "body"], [2, 2]),
        ["| H  | I  |\n|----|----|\n| b  | c  |\n| f  | g  |\n", "| H2 | I2 |\n|----|----|\n| d  | e  |\n"],
        [2, 2]),
    "footer right after the header": (
        table([["H"], ["f"], ["b"]], ["header", "footer", "body"], [1]),
        ["| H |\n|---|\n| b |\n| f |\n"], [1]),
    "consecutive header rows, one separator": (
        table([["A"], ["B"], ["c"]], ["header", "header", "body"], [1]),
        ["| A |\n| B |\n|---|\n| c |\n"], [1]),
    "header rows only": (
        table([["A", "B"]], ["header"], [1, 1]),
        ["| A | B |\n"], [1, 1]),
    "no rows": (table([], [], []), [""], []),
    "first row a footer": (
        table([["f"], ["b"]], ["footer", "body"], [1]),
        ["| Data 1 |\n|--------|\n| b      |\n| f      |\n"], [6]),
    "cells longer than widths and rows longer than the widths list": (
        table([["H", "x"], ["longer", "y", "extra"]], ["header", "body"], [1, 1]),
        ["| H | x |\n|---|---|\n| longer | y | extra |\n"], [1, 1]),
    "short rows end early, separator keeps every column": (
        table([["A", "B"], ["c"]], ["header", "body"], [1, 1]),
        ["| A | B |\n|---|---|\n| c |\n"], [1, 1]),
    "ten columns get Data 10": (
        table([["x"] * 10], ["body"], [1] * 10),
        ["| Data 1 | Data 2 | Data 3 | Data 4 | Data 5 | Data 6 | Data 7 | Data 8 | Data 9 | Data 10 |\n"
         + "|" + "|".join("-" * 8 for _ in range(9)) + "|" + "-" * 9 + "|\n"
         + "|" + "|".join(" x" + " " * (5 if i < 9 else 6) + " " for i in range(10)) + "|\n"],
        [6] * 9 + [7]),
}


@pytest.mark.parametrize("case", TABLE_CASES, ids=list(TABLE_CASES))
def test_tables(case):
    holder, texts, widths_after = TABLE_CASES[case]
    tree = page(copy.deepcopy(holder), metadata=NO_TITLE)
    out = HTMLNestedParser().parse(tree)
    assert [r["text"] for r in out] == texts
    assert [r["structure"] for r in out] == ["table"] * len(texts)
    assert [r["metadata"]["element_id"] for r in out] == list(range(1, len(texts) + 1))
    assert tree[0]["content"][0]["table_meta"]["max_char_count_per_column"] == widths_after
    # a second pass over the widened tree gives the same texts and widths
    again = HTMLNestedParser().parse(tree)
    assert [r["text"] for r in again] == texts
    assert tree[0]["content"][0]["table_meta"]["max_char_count_per_column"] == widths_after


WIDE_CELLS = table([["a|b", "x\ny"], ["é漢", "\ud800"], ["😀", ""], ["1.5", "-2"]], ["header", "body", "body", "body"],
                   [3, 3])


# Rows that are plain lists of str are read as one grid; rows of another kind (tuples) cell by cell.
# Both give the same records and widen the same widths.
@pytest.mark.parametrize("case", [*TABLE_CASES, "escapes and wide characters"])
def test_rows_read_as_one_grid_give_what_rows_read_cell_by_cell_give(case):
    holder = TABLE_CASES[case][0] if case in TABLE_CASES else WIDE_CELLS
    plain, tupled = copy.deepcopy(holder), copy.deepcopy(holder)
    record = tupled["content"][0]
    record["table_content"] = [tuple(row) for row in record["table_content"]]
    assert parse(plain) == parse(tupled)
    widths = [h["content"][0]["table_meta"]["max_char_count_per_column"] for h in (plain, tupled)]
    assert widths[0] == widths[1]


def test_widths_list_is_widened_in_place_in_a_nested_table():
    widths = [1]
    holder = table([["v"]], ["body"], widths)
    tree = page(node("div", text("before"), node("section", holder)), metadata=NO_TITLE)
    HTMLNestedParser().parse(tree)
    assert tree[0]["content"][1]["content"][0]["content"][0]["table_meta"]["max_char_count_per_column"] is widths
    assert widths == [6]


# Widths held as any sequence: (maker, whether the caller's sequence takes the made-up header's
# widening). Each width is then read as the host reads an integer.
WIDTH_SEQUENCES = {
    "list": (list, True),
    "tuple": (tuple, False),
    "numpy array": (numpy.array, True),
    "numpy int32 array": (lambda w: numpy.array(w, dtype=numpy.int32), True),
    "array('q')": (lambda w: array.array("q", w), True),
    "range": (lambda w: range(w[0], w[0] + 1), False),
}


@pytest.mark.parametrize("kind", WIDTH_SEQUENCES, ids=list(WIDTH_SEQUENCES))
@pytest.mark.parametrize("types", [["header", "body"], ["body", "body"]], ids=["header row", "made-up header"])
def test_widths_are_read_from_any_sequence_of_numbers(kind, types, caplog):
    make, assignable = WIDTH_SEQUENCES[kind]
    rows = [["name"], ["abcdefghijk"]]
    expected = parse(table(copy.deepcopy(rows), types, [4]))
    widths = make([4])
    tree = page(table(copy.deepcopy(rows), types, widths), metadata=NO_TITLE)
    with caplog.at_level(logging.ERROR, logger="HTMLJsonProcessor"):
        out = HTMLNestedParser().parse(tree)
    if types[0] == "header" or assignable:
        assert out == expected and caplog.records == []
        assert tree[0]["content"][0]["table_meta"]["max_char_count_per_column"] is widths
        assert list(widths) == ([4] if types[0] == "header" else [6])
    else:
        # widening a sequence that takes no assignment fails as it does in the host
        assert out == []
        assert str(caplog.records[0].exc_info[1]) == f"'{type(widths).__name__}' object does not support item assignment"


@pytest.mark.parametrize("widths", [array.array("d", [4.0]), numpy.array([4.0])], ids=["array('d')", "float array"])
def test_widths_of_reals_give_the_error_a_list_of_them_gives(widths, caplog):
    # a width is what str.ljust takes: a float is refused whatever sequence holds it
    with caplog.at_level(logging.ERROR, logger="HTMLJsonProcessor"):
        assert parse(table([["name"], ["v"]], ["header", "body"], widths)) == []
        assert parse(table([["name"], ["v"]], ["header", "body"], list(widths))) == []
    held, listed = (str(r.exc_info[1]) for r in caplog.records)
    with pytest.raises(TypeError) as python:
        "name".ljust(widths[0])
    assert held == listed == str(python.value)


def test_print_row_takes_widths_of_any_sequence():
    processor = HTMLJsonProcessor()
    for widths in ([4, 2], (4, 2), numpy.array([4, 2]), array.array("q", [4, 2])):
        assert processor.print_row(["ab", "c"], widths) == "| ab   | c  |\n"
        assert processor.print_table_separator(widths) == "|------|----|\n"


def test_table_inside_a_link_and_list_item_is_not_decorated():
    holder = table([["H"], ["b"]], ["header", "body"], [1])
    out = parse(node("ul", node("li", node("a", holder, href="u"))))
    assert context(out) == [("| H |\n|---|\n| b |\n", "table",
                             {"list_type": ["ul"], "group_id": ["g1"], "index": [1], "is_list_first_item": True,
                              "link": "u", "element_id": 1})]


MEDIA_CASES = [
    ({"tag": "img", "alt": "Logo", "src": "logo.png", "class": None}, "[alt Logo](logo.png)", "image"),
    ({"tag": "img", "alt": "", "src": "a.png", "class": None}, "[alt ](a.png)", "image"),
    ({"tag": "img", "src": "", "class": None}, "()", "image"),
    ({"tag": "svg", "content": "<svg></svg>", "class": None}, "(<svg></svg>)", "image"),
    ({"tag": "iframe", "src": "frame.html", "class": None}, "(frame.html)", "paragraph"),
    ({"tag": "embed", "class": None}, "(unknown source)", "paragraph"),
    ({"tag": "video", "src": "v.mp4", "class": None}, "(v.mp4)", "video"),
    ({"tag": "audio", "src": "own.mp3", "content": [{"tag": "source"}], "class": None}, "(unknown source)", "audio"),
    ({"tag": "audio", "content": [{"tag": "source", "src": "s.ogg"}], "class": None}, "(s.ogg)", "audio"),
    ({"tag": "video", "src": "own.mp4", "content": None, "class": None}, "(own.mp4)", "video"),
    ({"tag": "img", "alt": 7, "src": "n.png", "class": None}, "[alt 7](n.png)", "image"),
]


@pytest.mark.parametrize("record, expected_text, expected_structure", MEDIA_CASES)
def test_media(record, expected_text, expected_structure):
    out = parse(copy.deepcopy(record))
    assert [(r["text"], r["structure"]) for r in out] == [(expected_text, expected_structure)]


def test_media_in_a_link_inside_a_list_item_gets_both():
    out = parse(node("ol", node("li", node("a", {"tag": "img", "src": "i.png", "class": None}, href="u"))))
    assert out[0]["text"] == "1. [(i.png)](u)"


def test_keyword_options_change_nothing_and_calls_number_afresh():
    tree = page(node("p", text("a"), text("b")))
    parser = HTMLNestedParser()
    first = labelled(parser.parse(copy.deepcopy(tree)))
    second = labelled(parser.parse(copy.deepcopy(tree), chunk_size=3, anything=object()))
    assert first == second
    assert [r["metadata"]["element_id"] for r in second] == [1, 2, 3]


def test_every_element_carries_every_page_key_and_no_working_key_of_the_page():
    steering = {**PAGE, "line_break": True, "list_type": "ul", "combine_prev": True, "group_id": "g",
                "element_id": 99, "parent_id": 5, "index": [9], "is_list_first_item": True, "formats": ["x"],
                "link": "evil", "html_tags": ["body"], "robots": "noindex"}
    out = HTMLNestedParser().parse(page(node("div", text("a"), text("b")), metadata=steering))
    assert [r["text"] for r in out] == ["Page", "a", "b"]
    for r in out:
        assert list(r["metadata"]) == ["source", "source_type", "loaded_datetime", "title", "charset", "robots",
                                       "element_id"]
    assert [r["metadata"]["element_id"] for r in out] == [1, 2, 3]


def test_no_title_logs_info_and_numbers_from_one(caplog):
    with caplog.at_level(logging.INFO, logger="HTMLJsonProcessor"):
        out = parse(text("a"))
    assert [(r.name, r.levelno, r.getMessage()) for r in caplog.records] == [
        ("HTMLJsonProcessor", logging.INFO, "Failed to add title element")]
    assert caplog.records[0].exc_info is None
    assert out[0]["metadata"]["element_id"] == 1


@pytest.mark.parametrize("title", [None, 5, ["x"]])
def test_title_that_is_not_text_gives_no_title_element(title, caplog):
    with caplog.at_level(logging.INFO, logger="HTMLJsonProcessor"):
        out = parse(text("a"), metadata={**PAGE, "title": title})
    assert [r["text"] for r in out] == ["a"]
    assert [r.getMessage() for r in caplog.records] == ["Failed to add title element"]


FAILING_PAGES = {
    "tag record without tag": ([node("div", {"content": "x"})], KeyError),
    "text record without content": ([{"tag": "text"}], KeyError),
    "holder without content": ([{"tag": "table", "class": None}], KeyError),
    "holder with empty content": ([{"tag": "table", "content": [], "class": None}], IndexError),
    "table record without table_meta keys": (
        [{"tag": "table", "content": [{"table_meta": {"table_row_type": []}, "table_content": []}]}], KeyError),
    "more row types than rows": ([table([["a"]], ["header", "body"], [1])], IndexError),
    "first row wider than the widths": ([table([["a", "b"]], ["body"], [1])], IndexError),
    "cell that is not a string": ([table([["a", 3]], ["header"], [1, 1])], TypeError),
    "svg without content": ([{"tag": "svg", "class": None}], KeyError),
    "video with empty content": ([{"tag": "video", "content": [], "class": None}], IndexError),
    "child of a list without tag": ([node("ul", {"content": []})], KeyError),
    "page metadata without source_type": (None, ValueError),
}


@pytest.mark.parametrize("case", FAILING_PAGES, ids=list(FAILING_PAGES))
def test_failing_page_gives_nothing_and_logs_the_failure(case, caplog):
    tree, error = FAILING_PAGES[case]
    if tree is None:
        tree = page(text("a"), metadata={"source": "s.html", "loaded_datetime": "now", "title": "T"})
    else:
        tree = page(text("before"), *copy.deepcopy(tree), metadata={**PAGE, "source": "s.html"})
    with caplog.at_level(logging.INFO, logger="HTMLJsonProcessor"):
        out = HTMLNestedParser().parse(tree)
    assert out == []
    errors = [r for r in caplog.records if r.levelno == logging.ERROR]
    assert [r.getMessage() for r in errors] == ["Failed to process item s.html"]
    assert errors[0].name == "HTMLJsonProcessor"
    assert errors[0].exc_info is not None and isinstance(errors[0].exc_info[1], error)


def unpadded(rows, columns):
    """Pipe text of a header row and body rows, each cell as it is, three dashes per column."""
    lines = ["| " + " | ".join(row) + " |" for row in rows]
    lines.insert(1, "|" + "|".join(["---"] * columns) + "|")
    return "\n".join(lines) + "\n"


def padded(rows, widths):
    lines = ["| " + " | ".join(cell.ljust(w) for cell, w in zip(row, widths)) + " |" for row in rows]
    lines.insert(1, "|" + "|".join("-" * (w + 2) for w in widths) + "|")
    return "\n".join(lines) + "\n"


def long_cell_rows(count):
    """A header row, a row whose second cell is 150,000 characters long, then short rows."""
    return [["k", "v"], ["long", "x" * 150_000]] + [[f"r{i}", f"v{i}"] for i in range(count - 2)]


# (rows, widths, whether the table is written padded). One long cell widens its column in every row:
# in 2,000 rows its padded text would be 300 million characters from 170 KB of cells; in 50 rows,
# 7.5 million, which is kept padded. Widths from the caller's tree may ask for a gigabyte too.
TABLE_SIZE_CASES = {
    "one long cell in 2,000 rows": (long_cell_rows(2000), [4, 150_000], False),
    "one long cell in 1,500 rows": (long_cell_rows(1500), [4, 150_000], False),
    "one long cell in 50 rows": (long_cell_rows(50), [4, 150_000], True),
    "the caller's widths would make a gigabyte": ([["a"], ["b"]], [10 ** 9], False),
}


@pytest.mark.parametrize("case", TABLE_SIZE_CASES, ids=list(TABLE_SIZE_CASES))
def test_a_table_too_large_padded_is_written_unpadded_and_the_page_kept(case, caplog):
    rows, widths, keeps_padding = TABLE_SIZE_CASES[case]
    small = table([["Name", "Age"], ["Al", "30"]], ["header", "body"], [4, 3])
    large = table([list(row) for row in rows], ["header"] + ["body"] * (len(rows) - 1), list(widths))
    tree = page(node("h1", text("Heading")), text("before"), small, large, text("after"),
                metadata={**PAGE, "source": "s.html"})
    with caplog.at_level(logging.WARNING, logger="HTMLJsonProcessor"):
        out = HTMLNestedParser().parse(tree)
    large_text = padded(rows, widths) if keeps_padding else unpadded(rows, len(widths))
    assert [(r["text"], r["structure"]) for r in out] == [
        ("Page", "title"), ("Heading", "heading 1"), ("before", "paragraph"),
        ("| Name | Age |\n|------|-----|\n| Al   | 30  |\n", "table"), (large_text, "table"), ("after", "paragraph")]
    warnings = [r.getMessage() for r in caplog.records]
    if keeps_padding:
        assert warnings == []
    else:
        assert len(warnings) == 1 and warnings[0].startswith("Wrote table 2 of page s.html without padding")


def test_a_table_of_separator_lines_past_the_text_bound_is_skipped_and_the_page_kept(caplog):
    # a caller's widths list of a million columns under a hundred header rows: a hundred separator
    # lines of four million characters each, whatever the padding
    large = table([["h"], ["b"]] * 100, ["header", "body"] * 100, [1] * 1_000_000)
    tree = page(text("before"), table([["H"], ["b"]], ["header", "body"], [1]), large, text("after"),
                metadata={**PAGE, "source": "s.html"})
    with caplog.at_level(logging.WARNING, logger="HTMLJsonProcessor"):
        out = HTMLNestedParser().parse(tree)
    assert [r["text"] for r in out] == ["Page", "before", "| H |\n|---|\n| b |\n", "after"]
    assert [r.getMessage().split(":")[0] for r in caplog.records] == ["Skipped table 2 of page s.html"]


def test_unreadable_table_is_skipped_with_a_warning(caplog):
    broken = {"tag": "table", "content": [{"table_meta": {}, "table_content": []}], "class": None}
    with caplog.at_level(logging.INFO, logger="HTMLJsonProcessor"):
        out = parse(text("a"), broken, text("b"))
    assert [(r["text"], r["metadata"]["element_id"]) for r in out] == [("a", 1), ("b", 2)]
    assert [r.levelno for r in caplog.records] == [logging.INFO, logging.WARNING]


def test_source_lookup_failure_reaches_the_caller():
    tree = [{"tag": "text", "content": "a", "metadata": {"title": "T"}}]
    with pytest.raises(KeyError, match="source"):
        HTMLNestedParser().parse(tree)


def test_empty_tree_logs_the_title_failure_then_raises(caplog):
    with caplog.at_level(logging.INFO, logger="HTMLJsonProcessor"):
        with pytest.raises(IndexError):
            HTMLNestedParser().parse([])
    assert [r.getMessage() for r in caplog.records] == ["Failed to add title element"]


@pytest.mark.parametrize("depth", [5000, 1500])
def test_deep_nesting_fails_the_page_without_crashing(depth, caplog):
    inner = text("deep")
    for _ in range(depth):
        inner = node("div", inner)
    with caplog.at_level(logging.ERROR, logger="HTMLJsonProcessor"):
        out = HTMLNestedParser().parse(page(inner, metadata=NO_TITLE))
    assert out == []
    assert isinstance(caplog.records[-1].exc_info[1], RecursionError)


def test_deep_but_accepted_nesting_is_walked():
    inner = text("deep")
    for _ in range(300):
        inner = node("div", inner)
    assert [r["text"] for r in parse(inner)] == ["deep"]


def test_the_callers_tree_is_left_as_it_was():
    tree = page(node("ul", node("li", text("a"), br(), text("b"))), node("p", text("c"), text("d")))
    before = copy.deepcopy(tree)
    HTMLNestedParser().parse(tree)
    assert tree == before


class CallerStr(str):
    pass


class CallerList(list):
    pass


class CallerDict(dict):
    pass


def _numpy_str(s):
    numpy = pytest.importorskip("numpy")
    return numpy.str_(s)


def _subclassed_page(text_of=str, cell_of=str, rows_of=list, row_of=list, node_of=dict):
    rows = rows_of([row_of([cell_of("Name"), cell_of("Age")]), row_of([cell_of("Al"), cell_of("30")])])
    return page(node_of(node("p", text(text_of("Intro")), node("b", text(text_of("bold"))))),
                node_of(table(rows, ["header", "body"], [4, 3])), metadata=NO_TITLE)


# A caller's tree whose texts, cells, rows or nodes are subclasses of str, list and dict, or tuples,
# gives the elements of the plain tree.
SUBCLASS_CASES = {
    "str subclass text node": dict(text_of=CallerStr),
    "str subclass cell": dict(cell_of=CallerStr),
    "list subclass rows": dict(rows_of=CallerList, row_of=CallerList),
    "tuple rows": dict(row_of=tuple),
    "dict subclass node": dict(node_of=CallerDict),
    "numpy str text and cells": dict(text_of=_numpy_str, cell_of=_numpy_str),
}


@pytest.mark.parametrize("kinds", SUBCLASS_CASES.values(), ids=SUBCLASS_CASES.keys())
def test_subclasses_in_the_callers_tree_read_as_their_base(kinds):
    plain = labelled(HTMLNestedParser().parse(_subclassed_page()))
    assert [r["text"] for r in plain] == ["Intro", "bold", "| Name | Age |\n|------|-----|\n| Al   | 30  |\n"]
    assert labelled(HTMLNestedParser().parse(_subclassed_page(**kinds))) == plain
