import array
import decimal

import fitz
import pytest

from orvant.loader.pdf import pdf_loader_utils as u
from orvant.model import Element, ElementMetadata


@pytest.mark.parametrize("bbox, expected", [
    ([10.5, 20.5, 30.5, 40.5], [10, 30, 40, 20]),
    ([11.5, 0.4, 12.5, 0.6], [12, 12, 1, 0]),
    ((0.5, 1.5, 2.5, 3.5), [0, 2, 4, 2]),
    ([-0.5, -1.5, 3, 4], [0, 3, 4, -2]),
    ([1, 2, 3, 4], [1, 3, 4, 2]),
])
def test_bbox_to_coordinates_rounds_half_to_even(bbox, expected):
    result = u.bbox_to_coordinates(bbox)
    assert result == expected
    assert all(type(v) is int for v in result)


class Box:
    """A sequence that is neither a list nor a tuple, read by indexing alone."""

    def __init__(self, *values):
        self.values = values

    def __getitem__(self, i):
        return self.values[i]


@pytest.mark.parametrize("bbox", [
    pytest.param(lambda *v: fitz.Rect(*v), id="PyMuPDF Rect"),
    pytest.param(lambda *v: Box(*v), id="indexable object"),
    pytest.param(lambda *v: array.array("d", v), id="array of doubles"),
    pytest.param(lambda *v: Box(*(decimal.Decimal(str(x)) for x in v)), id="decimals"),
])
def test_bbox_to_coordinates_takes_any_sequence_of_four_numbers(bbox):
    assert u.bbox_to_coordinates(bbox(10.5, 20.5, 30.5, 40.5)) == [10, 30, 40, 20]
    assert u.bbox_to_coordinates(bbox(11.5, 0.4, 12.5, 0.6)) == [12, 12, 1, 0]
    assert all(type(v) is int for v in u.bbox_to_coordinates(bbox(1.5, 2, 3, 4)))


def test_bbox_to_coordinates_of_a_short_or_textual_sequence_fails():
    with pytest.raises(IndexError):
        u.bbox_to_coordinates(Box(1, 2, 3))
    with pytest.raises(TypeError):
        u.bbox_to_coordinates(Box(1, "2", 3, 4))


def test_bbox_to_coordinates_does_not_change_input_and_fails_on_bad_boxes():
    bbox = [1.5, 2.5, 3.5, 4.5]
    u.bbox_to_coordinates(bbox)
    assert bbox == [1.5, 2.5, 3.5, 4.5]
    with pytest.raises(IndexError):
        u.bbox_to_coordinates([1, 2, 3])
    with pytest.raises(TypeError):
        u.bbox_to_coordinates([1, "2", 3, 4])


BOX = [0, 10, 10, 0]


@pytest.mark.parametrize("obj, share", [
    ([0, 10, 10, 0], 1.0),
    ([2, 4, 6, 4], 1.0),
    ([0, 20, 20, 0], 0.25),
    ([20, 30, 10, 0], 0.0),
    ([5, 5, 5, 5], 1.0),
    ([10, 10, 0, 0], 1.0),
    ([11, 11, 5, 5], 0.0),
    ([5, 5, 20, 0], 0.5),
    ([12, 12, 20, 0], 0.0),
    ([0, 20, 5, 5], 0.5),
    ([0, 20, 12, 12], 0.0),
    ([2.0, 4.0, 6.0, 4.0], 1.0),
])
def test_share_of_object_inside_box(obj, share):
    result = u.calculate_object_intersection_over_box_area(obj, BOX)
    assert type(result) is float
    assert result == share


@pytest.mark.parametrize("obj, box, threshold, inside", [
    ([0, 10, 10, 0], [0, 10, 10, 0], 1, True),
    ([0, 20, 20, 0], [0, 10, 10, 0], 1, False),
    ([0, 10, 10, 0], [5, 15, 10, 0], 1, False),
    ([0, 10, 10, 0], [5, 15, 10, 0], 0.5, True),
    ([100, 200, 300, 150], [0, 10, 10, 0], 0, True),
    ([0, 10, 10, 0], [0, 10, 10, 0], 1.01, False),
])
def test_is_object_inside_box(obj, box, threshold, inside):
    assert u.is_object_inside_box(obj, box, threshold) is inside
    if threshold == 1:
        assert u.is_object_inside_box(obj, box) is inside


def el(text, page, coords, structure="uncategorized", **extra):
    meta = ElementMetadata(source="doc.pdf", source_type="pdf", loaded_datetime="2024-01-01 00:00:00", **extra)
    if page is not None:
        meta.page_number = page
    if coords is not None:
        meta.coordinates = coords
    return Element(text=text, structure=structure, metadata=meta)


TABLE_BOX = [50, 500, 400, 200]


def page_one():
    h = el("Heading above", 1, [50, 400, 150, 100])
    x = el("0123456789", 1, [60, 200, 250, 210], font_family="A", font_size=10, links=["a"])
    y = el("abcde", 1, [60, 200, 300, 260], font_family="B", font_size=12, links=["a", "b"])
    f = el("Footer below", 1, [50, 400, 700, 650])
    return h, x, y, f


def test_merge_puts_table_in_place_of_text_inside_it():
    h, x, y, f = page_one()
    t = el("| table |", 1, TABLE_BOX, structure="table")
    new = [t]
    result = u.merge_loaded_elements_by_coordinates(new, [h, x, y, f])
    assert result == [h, t, f]
    assert result[1] is t and new[0] is t
    assert t.metadata.font_family == "A"
    assert t.metadata.font_size == 10
    assert t.metadata.links == ["a", "a", "b"]


def test_partly_inside_stays_unless_threshold_lowered():
    h, _, _, f = page_one()
    # 80 % of its area inside the table box.
    part = el("partly", 1, [50, 550, 300, 250])
    t = el("t", 1, TABLE_BOX, structure="table")
    # Nothing absorbed: the table is still kept, below the heading whose top is above its own.
    assert u.merge_loaded_elements_by_coordinates([t], [h, part, f]) == [h, t, part, f]
    t2 = el("t", 1, TABLE_BOX, structure="table")
    assert u.merge_loaded_elements_by_coordinates([t2], [h, part, f], is_object_inside_box_threshold=0.8) == [h, t2, f]


def test_same_box_on_another_page_and_other_structures_stay():
    h, x, y, f = page_one()
    other_page = el("elsewhere", 2, [60, 200, 250, 210])
    image = el("img", 1, [60, 200, 250, 210], structure="image")
    t = el("t", 1, TABLE_BOX, structure="table")
    result = u.merge_loaded_elements_by_coordinates([t], [h, image, x, f, other_page])
    assert result == [h, image, t, f, other_page]


def test_table_that_absorbs_nothing_is_kept_on_its_page():
    h, _, _, f = page_one()
    p2 = el("page two", 2, [50, 400, 150, 100])
    t = el("t", 1, TABLE_BOX, structure="table")
    result = u.merge_loaded_elements_by_coordinates([t], [h, f, p2])
    assert result == [h, t, f, p2]
    # Above every element of its page: first on the page.
    top_table = el("t", 2, [50, 500, 90, 10], structure="table")
    assert u.merge_loaded_elements_by_coordinates([top_table], [h, f, p2]) == [h, f, top_table, p2]
    # A page without earlier elements: between the pages around it.
    p3 = el("page three", 3, [50, 400, 150, 100])
    lone = el("t", 2, TABLE_BOX, structure="table")
    assert u.merge_loaded_elements_by_coordinates([lone], [h, p3]) == [h, lone, p3]


def test_two_overlapping_tables_lose_neither():
    h, x, y, f = page_one()
    t1 = el("t1", 1, TABLE_BOX, structure="table")
    t2 = el("t2", 1, [55, 450, 260, 205], structure="table")
    seen = []

    def combiner(new, dups):
        seen.append((new.text, [d.text for d in dups]))
        return new

    result = u.merge_loaded_elements_by_coordinates([t1, t2], [h, x, y, f], merge_element_with_duplicates=combiner)
    assert seen == [("t1", ["0123456789", "abcde"]), ("t2", ["0123456789"])]
    assert result == [h, t1, t2, f]


def test_replacement_combiner_result_is_stored_and_placed():
    h, x, y, f = page_one()
    t = el("t", 1, TABLE_BOX, structure="table")
    replacement = el("replacement", 1, TABLE_BOX, structure="table")
    calls = []

    def combiner(new, dups):
        calls.append(len(dups))
        return replacement

    new = [t]
    result = u.merge_loaded_elements_by_coordinates(new, [h, x, y, f], merge_element_with_duplicates=combiner)
    assert calls == [2]
    assert new[0] is replacement
    assert result[1] is replacement


def test_empty_lists():
    h, x, y, f = page_one()
    assert u.merge_loaded_elements_by_coordinates([], [h, x]) == [h, x]
    t = el("t", 1, TABLE_BOX, structure="table")
    assert u.merge_loaded_elements_by_coordinates([t], []) == [t]


def test_merge_failures_reach_the_caller():
    no_page = el("no page", None, [0, 1, 1, 0])
    with pytest.raises(AttributeError):
        u.merge_loaded_elements_by_coordinates([], [no_page])
    no_coords = el("no coords", 1, None)
    with pytest.raises(IndexError):
        u.merge_loaded_elements_by_coordinates([el("t", 1, TABLE_BOX)], [no_coords])


@pytest.mark.parametrize("families, expected", [
    ([("A", "x" * 10), ("B", "y" * 5), ("B", "z" * 5)], "A"),
    ([("B", "abc"), ("A", "x" * 10)], "A"),
    ([(None, "abc"), ("C", "")], "C"),
])
def test_default_combiner_prevailing_family(families, expected):
    dups = []
    for fam, text in families:
        extra = {"font_family": fam} if fam is not None else {}
        dups.append(el(text, 1, [0, 1, 1, 0], **extra))
    t = el("t", 1, TABLE_BOX, structure="table")
    assert u._merge_element_with_duplicates(t, dups) is t
    assert t.metadata.font_family == expected


def test_default_combiner_leaves_keys_without_values_alone():
    t = el("t", 1, TABLE_BOX, structure="table", font_family="Keep", links=["mine"])
    u._merge_element_with_duplicates(t, [el("abc", 1, [0, 1, 1, 0])])
    assert t.metadata.font_family == "Keep"
    assert t.metadata.links == ["mine"]
    assert getattr(t.metadata, "font_size", None) is None
    with pytest.raises(TypeError):
        u._merge_element_with_duplicates(t, [el("abc", 1, [0, 1, 1, 0], font_family=["unhashable"])])


def test_private_helpers():
    h, x, y, f = page_one()
    p2 = el("p2", 2, [0, 1, 1, 0])
    groups = u._grouped_elements_by_page([h, p2, x])
    assert list(groups) == [1, 2]
    assert groups[1] == [h, x]
    t = el("t", 1, TABLE_BOX, structure="table")
    assert u._get_elements_inside_loaded_elements([t], [h, x, y, f, p2], 1) == [[x, y]]


# A table that holds no text (no cell that is not blank; without rows, blank text) took no words:
# it takes no text element's place, carries none of their style, and is left out; the elements in
# its box stay or go to a later table that holds text.
@pytest.mark.parametrize("tables, expected", [
    ([("", {"raw_table": []})], ["Heading above", "0123456789", "abcde", "Footer below"]),
    ([("| |", {"raw_table": [[" ", None], ["\n"]]})], ["Heading above", "0123456789", "abcde", "Footer below"]),
    ([("  ", {})], ["Heading above", "0123456789", "abcde", "Footer below"]),
    ([("", {"raw_table": [["", "x"]]})], ["Heading above", "T0", "Footer below"]),
    ([("| t |", {})], ["Heading above", "T0", "Footer below"]),
    ([("", {"raw_table": []}), ("", {"raw_table": [["x"]]})], ["Heading above", "T1", "Footer below"]),
])
def test_table_without_text_takes_no_place(tables, expected):
    h, x, y, f = page_one()
    news = [el(text, 1, TABLE_BOX, structure="table", **extra) for text, extra in tables]
    seen = []

    def combiner(new, dups):
        seen.append([d.text for d in dups])
        return u._merge_element_with_duplicates(new, dups)

    result = u.merge_loaded_elements_by_coordinates(news, [h, x, y, f], merge_element_with_duplicates=combiner)
    names = {id(t): "T%d" % i for i, t in enumerate(news)}
    assert [names.get(id(e), e.text) for e in result] == expected
    takers = [i for i, t in enumerate(news) if names[id(t)] in expected]
    assert seen == [["0123456789", "abcde"] if i in takers else [] for i in range(len(news))]
    for i, t in enumerate(news):
        assert getattr(t.metadata, "font_family", None) == ("A" if i in takers else None)
    # The default combiner reaches the same order.
    news = [el(text, 1, TABLE_BOX, structure="table", **extra) for text, extra in tables]
    names = {id(t): "T%d" % i for i, t in enumerate(news)}
    result = u.merge_loaded_elements_by_coordinates(news, [h, x, y, f])
    assert [names.get(id(e), e.text) for e in result] == expected
