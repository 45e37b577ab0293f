"""Captions for table elements, taken from the text elements next to them."""

from typing import Any, Callable, Dict, List, Tuple

from orvant import _core
from orvant.model.element import HEADING, PARAGRAPH, TABLE, TITLE, UNCATEGORIZED_TEXT
from orvant.parser.base_parser import BaseParser

_native = _core.parser.table.table_caption_parser

UPPER_ELEMENT_IS_CAPTION = "upper_element_is_caption"
LOWER_ELEMENT_IS_CAPTION = "lower_element_is_caption"
MAX_CAPTION_LENGTH = "max_caption_length"
REMOVE_CAPTION_FROM_ELEMENT = "remove_caption_from_element"
MAX_CAPTION_ELEMENTS = "max_caption_elements"
UPPER_CAPTION_EXTRACTOR = "upper_caption_extractor"
LOWER_CAPTION_EXTRACTOR = "lower_caption_extractor"

# The structures the caption search sees; elements of any other structure are passed over.
TABLE_AND_CAPTION_STRUCTURE = [TABLE, PARAGRAPH, TITLE, UNCATEGORIZED_TEXT, *HEADING]


def curry_upper_caption_extractor(remove_caption_from_element: bool) -> Callable[[str], Tuple[str, str]]:
    """An extractor giving the last sentence of a text as the caption; the remaining text is what
    comes before it when `remove_caption_from_element` is true, else the text unchanged."""
    remove = bool(remove_caption_from_element)

    def extract_upper_caption(text: str) -> Tuple[str, str]:
        return _native.extract_upper_caption(text, remove)

    return extract_upper_caption


def curry_lower_caption_extractor(remove_caption_from_element: bool) -> Callable[[str], Tuple[str, str]]:
    """An extractor giving the first sentence of a text, with its mark, as the caption; the
    remaining text is what follows it when `remove_caption_from_element` is true, else the text
    unchanged."""
    remove = bool(remove_caption_from_element)

    def extract_lower_caption(text: str) -> Tuple[str, str]:
        return _native.extract_lower_caption(text, remove)

    return extract_lower_caption


class TableCaptionParser(BaseParser):
    """Gives each table element the text element above it (option `upper_element_is_caption`,
    default true) and below it (`lower_element_is_caption`, default false) as its caption, in its
    text and under `upper_table_caption` / `lower_table_caption`.

    Options: `max_caption_elements` (default 1) elements may be joined into one caption while their
    length stays below `max_caption_length` (default 400); a longer caption is cut by
    `upper_caption_extractor` / `lower_caption_extractor` (default: the last / first sentence);
    `remove_caption_from_element` (default false) takes the caption out of the elements it came
    from. Elements with blank text are dropped."""

    def parse(self, loaded_elements: List[Dict[str, Any]], **kwargs) -> List[Dict[str, Any]]:
        return _native.parse(loaded_elements, kwargs)

    def _parse_handed_over(self, loaded_elements: List[Dict[str, Any]], **kwargs) -> List[Dict[str, Any]]:
        """``parse`` given records that nobody else holds: those it leaves as they were come back
        themselves (see orvant.utils.stage_handover)."""
        return _native.parse(loaded_elements, kwargs, True)
