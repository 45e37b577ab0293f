"""The HTML constant tables and the structure of a tag."""

import pytest

from orvant.utils.html_constants import (
    FORMATTING_TAGS,
    SPACING,
    ContentDataKeys,
    ErrorMessage,
    HTMLTags,
    ItemDataKeys,
    MetaDataKeys,
    Structure,
    TableConstants,
)


@pytest.mark.parametrize(
    "tag, structure",
    [
        ("h1", "heading 1"),
        ("h6", "heading 6"),
        ("H1", None),
        (" h1", None),
        ("h7", None),
        ("img", "image"),
        ("svg", "image"),
        ("iframe", None),
        ("embed", None),
        ("input", None),
        ("p", None),
        ("div", None),
        ("", None),
        ("heading 1", None),
        ("image", None),
        ("audio", "audio"),
        ("video", "video"),
        ("header", "header"),
        ("footer", "footer"),
        ("title", "title"),
        ("table", "table"),
        (None, None),
    ],
)
def test_structure_of_a_tag(tag, structure):
    assert Structure.get_structure(tag) == structure


def test_heading_tags_are_indexed_by_level():
    assert len(HTMLTags.H) == 7
    assert HTMLTags.H[0] is None
    assert HTMLTags.H[3] == "h3"
    assert [Structure.get_structure(HTMLTags.H[n]) for n in range(1, 7)] == [f"heading {n}" for n in range(1, 7)]


def test_media_tags_in_order():
    assert list(HTMLTags.MEDIA_TAGS) == ["img", "video", "svg", "audio", "iframe", "embed"]
    assert HTMLTags.INPUT not in HTMLTags.MEDIA_TAGS and HTMLTags.SOURCE not in HTMLTags.MEDIA_TAGS


@pytest.mark.parametrize(
    "cls, count",
    [(MetaDataKeys, 11), (HTMLTags, 27), (ContentDataKeys, 11), (ItemDataKeys, 19), (TableConstants, 7), (ErrorMessage, 7)],
)
def test_groups_hold_their_constants(cls, count):
    names = [n for n in vars(cls) if n.isupper()]
    assert len(names) == count
    assert all(isinstance(getattr(cls, n), (str, list, tuple)) for n in names)


def test_values_the_components_match_on():
    assert MetaDataKeys.HTTP_EQUIV == "http-equiv"
    assert ContentDataKeys.CLASS == "class"
    assert TableConstants.MAX_CHAR_COUNT_PER_COLUMN == "max_char_count_per_column"
    assert ErrorMessage.ERROR_UNKNOWN_SOURCE == "unknown source"
    assert SPACING == " " * 4
    assert len(FORMATTING_TAGS) == 16
    assert list(FORMATTING_TAGS)[:3] == ["strong", "cite", "var"]
    assert FORMATTING_TAGS["q"].format("x") == '"x"'
    assert FORMATTING_TAGS["code"].format("x") == "```x```"
