import copy
import logging

import pytest

from orvant.model.element import Element
from orvant.parser.html.nested.html_json_processor import HTMLJsonProcessor
from orvant.parser.html.nested.nested_element import NestedElement
from tests.parser.html.trees import PAGE, UUID4, br, node, page, table, text


def data(text_="", structure="", **keys):
    return NestedElement(text=text_, structure=structure, metadata={**PAGE, **keys})


# ---- NestedElement ---------------------------------------------------------------------------------

def test_to_element_without_element_id_gives_zero_last():
    el = data("t", "").to_element()
    assert type(el) is Element
    assert el.structure == ""
    assert Element.to_list_dict([el])[0]["metadata"] == {**PAGE, "element_id": 0}
    assert list(Element.to_list_dict([el])[0]["metadata"])[-1] == "element_id"


def test_to_element_keeps_an_existing_element_id_in_place():
    rec = NestedElement(text="t", structure="paragraph", element_id=7,
                        metadata={**PAGE, "element_id": 3, "formats": ["b"]})
    md = Element.to_list_dict([rec.to_element()])[0]["metadata"]
    assert list(md) == list(PAGE) + ["element_id", "formats"]
    assert md["element_id"] == 7


def test_to_element_shares_nothing_and_leaves_the_record_unchanged():
    rec = data("t", "paragraph", formats=["b"])
    rec.element_id = 4
    first = rec.to_element()
    first.metadata.formats.append("i")
    first.metadata.extra_key = 1
    rec.text = "changed"
    rec.metadata.formats.append("em")
    second = rec.to_element()
    assert first.text == "t" and second.text == "changed"
    assert first.metadata.formats == ["b", "i"] and second.metadata.formats == ["b", "em"]
    assert "element_id" not in Element.to_list_dict([rec])[0]["metadata"]
    assert "extra_key" not in Element.to_list_dict([second])[0]["metadata"]


def test_deep_copy_of_a_nested_element_shares_no_list():
    rec = data(group_id=["g"])
    rec.element_id = 2
    dup = copy.deepcopy(rec)
    dup.metadata.group_id.append("h")
    assert rec.metadata.group_id == ["g"]
    assert dup.element_id == 2 and type(dup) is NestedElement


# ---- text decorations ----------------------------------------------------------------------------------

@pytest.mark.parametrize(
    "keys, expected",
    [
        ({}, "t"),
        ({"index": [2], "list_type": ["ol"]}, "t"),
        ({"index": [2], "is_list_first_item": True}, "t"),
        ({"list_type": ["ol"], "is_list_first_item": True}, "t"),
        ({"index": [2], "list_type": ["ol"], "is_list_first_item": True}, "2. t"),
        ({"index": [2], "list_type": ["ol", "ul"], "is_list_first_item": True}, "- t"),
        ({"index": [1, 2, 3], "list_type": ["ul", "ul", "ol"], "is_list_first_item": True}, "        3. t"),
        ({"index": [2], "list_type": ["ol"], "is_list_first_item": None}, "t"),
    ],
)
def test_add_index(keys, expected):
    rec = data("t", **keys)
    assert HTMLJsonProcessor().add_index(rec) is rec
    assert rec.text == expected


@pytest.mark.parametrize("link, expected", [("u", "[t](u)"), (None, "t"), ("", "[t]()"), (5, "[t](5)")])
def test_add_link(link, expected):
    rec = data("t", link=link)
    assert HTMLJsonProcessor().add_link(rec) is rec
    assert rec.text == expected
    assert "link" in Element.to_list_dict([rec])[0]["metadata"]


def test_add_result_turns_marks_into_parent_and_line_break():
    proc = HTMLJsonProcessor()
    proc.element_id = 5
    rec = data("t", "paragraph", combine_prev=True, formats=["b"], line_break=True)
    proc.add_result(rec)
    assert proc.element_id == 6
    assert rec.element_id == 5 and rec.text == "\nt"
    out = Element.to_list_dict(proc.processor_result)
    assert out[0]["text"] == "\nt"
    assert list(out[0]["metadata"]) == list(PAGE) + ["formats", "parent_id", "element_id"]
    assert out[0]["metadata"]["parent_id"] == 4 and out[0]["metadata"]["element_id"] == 5


def test_add_result_on_a_fresh_processor_points_to_zero():
    proc = HTMLJsonProcessor()
    proc.add_result(data("t", combine_prev=True))
    assert proc.processor_result[0].metadata.parent_id == 0


# ---- container operations ------------------------------------------------------------------------------

@pytest.mark.parametrize(
    "record, keys, args",
    [
        (node("ul", text("a")), {"list_type": ["ul"]}, {"list_number": 1}),
        (node("ol", text("a")), {"list_type": ["ol"]}, {"list_number": 1}),
        (node("p", text("a"), text("b")), {}, {}),
        (node("p", text("a")), {}, {}),
        (node("a", text("a"), href="u"), {"link": "u"}, {}),
        (node("a", text("a")), {"link": None}, {}),
        (node("div", text("a")), {}, {}),
    ],
)
def test_handle_current_tag(record, keys, args):
    rec = data()
    back, got_args = HTMLJsonProcessor().handle_current_tag(record, rec)
    assert back is rec and got_args == args
    md = Element.to_list_dict([rec])[0]["metadata"]
    groups = md.pop("group_id", [])
    assert {k: v for k, v in md.items() if k not in PAGE} == keys
    expect_group = record["tag"] in ("ul", "ol") or (record["tag"] == "p" and len(record["content"]) > 1)
    assert len(groups) == (1 if expect_group else 0) and all(UUID4.match(g) for g in groups)


def test_heading_sets_structure_only_while_undecided():
    rec = data()
    HTMLJsonProcessor().handle_current_tag(node("h3", text("x")), rec)
    assert rec.structure == "heading 3"
    HTMLJsonProcessor().handle_current_tag(node("h1", text("x")), rec)
    assert rec.structure == "heading 3"
    rec = data(structure="header")
    HTMLJsonProcessor().handle_current_tag(node("ul", text("x")), rec)
    assert (rec.structure, rec.metadata.list_type) == ("header", ["ul"])


def test_handle_content_numbers_items_and_leaves_the_parent_record_alone():
    proc = HTMLJsonProcessor()
    rec = data(list_type=["ol"], group_id=["g"])
    args = {"list_number": 3}
    proc.handle_content(node("ol", node("li", text("a")), text("x"), node("li", text("b"))), rec, args)
    assert args == {"list_number": 5}
    assert [e.text for e in proc.processor_result] == ["3. a", "x", "4. b"]
    assert proc.processor_result[1].metadata.parent_id == 1
    assert Element.to_list_dict([rec])[0]["metadata"] == {**PAGE, "list_type": ["ol"], "group_id": ["g"]}
    assert proc.element_id == 4


def test_extract_data_changes_the_record_it_is_given():
    proc = HTMLJsonProcessor()
    rec = data(link="u")
    proc.extract_data(text("t"), rec)
    assert rec.text == "[t](u)" and rec.structure == "paragraph" and rec.element_id == 1
    assert proc.processor_result[0].text == "[t](u)"


def test_handle_table_blocks_are_copies_but_the_last():
    proc = HTMLJsonProcessor()
    holder = table([["H"], ["a"], ["H2"], ["b"]], ["header", "body", "header", "body"], [2])
    rec = data(formats=["b"])
    blocks = proc.handle_table(holder, rec)
    assert [b.text for b in blocks] == ["| H  |\n|----|\n| a  |\n", "| H2 |\n|----|\n| b  |\n"]
    assert blocks[-1] is rec and blocks[0] is not rec
    assert all(b.structure == "table" for b in blocks)
    blocks[0].metadata.formats.append("x")
    assert rec.metadata.formats == ["b"]
    assert proc.processor_result == []


def test_handle_table_widens_the_given_record():
    holder = table([["a", "b"]], ["body"], [1, 9])
    HTMLJsonProcessor().handle_table(holder, data())
    assert holder["content"][0]["table_meta"]["max_char_count_per_column"] == [6, 9]


def test_handle_table_of_the_failure_form_raises_but_handle_table_data_skips_it(caplog):
    holder = {"tag": "table", "content": [{"table_meta": {}, "table_content": []}], "class": None}
    with pytest.raises(KeyError):
        HTMLJsonProcessor().handle_table(holder, data())
    proc = HTMLJsonProcessor()
    with caplog.at_level(logging.WARNING, logger="HTMLJsonProcessor"):
        proc.handle_table_data(holder, data())
    assert proc.processor_result == [] and proc.element_id == 1
    assert [r.levelno for r in caplog.records] == [logging.WARNING]


def test_handle_media_sets_text_and_structure():
    rec = data()
    out = HTMLJsonProcessor().handle_media({"tag": "img", "alt": "A", "src": "s"}, rec)
    assert out is rec and (rec.text, rec.structure) == ("[alt A](s)", "image")


@pytest.mark.parametrize(
    "row, widths, expected",
    [
        (["a", "bb"], None, "| a | bb |\n"),
        (["a", "bb"], [3], "| a   | bb |\n"),
        ([], [1, 2], "||\n"),
        (["ä"], [3], "| ä   |\n"),
        (["long"], [1], "| long |\n"),
        (["x"], [0], "| x |\n"),
    ],
)
def test_print_row(row, widths, expected):
    assert HTMLJsonProcessor().print_row(row, widths) == expected


def test_pipe_rows_are_the_table_readers_own():
    from orvant.loader.html.utils.table_utils import TableUtils

    proc = HTMLJsonProcessor()
    for row, widths in [(["a|b", "c\nd"], [5, 1]), (["x"], None), (["é", "ü"], [2, 0])]:
        assert proc.print_row(row, widths) == TableUtils.print_row(row, widths)
    for widths in ([], [3, 0, 1]):
        assert proc.print_table_separator(widths) == TableUtils.print_table_separator(widths)


@pytest.mark.parametrize("widths, expected", [([], "||\n"), ([0], "|--|\n"), ([4, 3], "|------|-----|\n")])
def test_print_table_separator(widths, expected):
    assert HTMLJsonProcessor().print_table_separator(widths) == expected


# ---- whole pages ---------------------------------------------------------------------------------------

def test_process_item_returns_its_result_field_and_starts_over_each_call():
    proc = HTMLJsonProcessor()
    tree = page(node("p", text("a"), text("b")))
    first = proc.process_item(copy.deepcopy(tree))
    assert first is proc.processor_result and proc.element_id == 4
    texts = [e.text for e in first]
    second = proc.process_item(copy.deepcopy(tree))
    assert second is not first
    assert [e.text for e in first] == texts == ["Page", "a", "b"]
    assert [e.metadata.element_id for e in second] == [1, 2, 3]


def test_failed_page_keeps_partial_elements_in_the_field_only(caplog):
    proc = HTMLJsonProcessor()
    tree = page(text("a"), {"tag": "video", "content": [], "class": None}, text("b"))
    with caplog.at_level(logging.INFO, logger="HTMLJsonProcessor"):
        out = proc.process_item(tree)
    assert out == [] and out is not proc.processor_result
    assert [e.text for e in proc.processor_result] == ["Page", "a"]
    rec = caplog.records[-1]
    assert (rec.levelno, rec.getMessage()) == (logging.ERROR, "Failed to process item result")
    assert isinstance(rec.exc_info[1], IndexError)


def test_logger_is_named_after_the_class():
    assert HTMLJsonProcessor().logger.name == "HTMLJsonProcessor"
    assert isinstance(HTMLJsonProcessor().logger, logging.Logger)


def test_line_break_is_no_element_inside_a_list():
    out = HTMLJsonProcessor().process_item(page(node("ul", node("li", br())), metadata={**PAGE}))
    assert [e.text for e in out] == ["Page"]
