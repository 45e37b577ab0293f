"""`HTMLJsonProcessor`: flattens the nested tag tree of one HTML page into numbered elements."""

from typing import Any, Dict, List, Tuple

from orvant import _core
from orvant.model.element import Element
from orvant.parser.html.nested.nested_element import NestedElement
from orvant.platform.logging import LoggerManager

_native = _core.parser.html.nested.html_json_processor


class HTMLJsonProcessor:
    """Walks a nested tag tree depth first and emits one element per text, media record and table
    block, each with the list, group, link, format and line-break context of its place in the page
    and a running "element_id" from 1 (the page title first).

    A page that cannot be flattened is logged ("Failed to process item" and the page's source, at
    error level with the failure attached) and gives no elements."""

    def __init__(self):
        self.logger = LoggerManager().get_logger(type(self).__name__)
        self.element_id = 1
        self.processor_result: List[Element] = []

    def process_item(self, item: List[Dict[str, Any]]) -> List[Element]:
        return _native.process_item(self, item)

    def add_title_element(self, item: List[Dict[str, Any]]) -> None:
        _native.add_title_element(self, item)

    def extract_data(self, current: Dict[str, Any], data: NestedElement) -> None:
        _native.extract_data(self, current, data)

    def handle_string_content(self, current: Dict[str, Any], data: NestedElement) -> None:
        _native.handle_string_content(self, current, data)

    def handle_other_cases(self, current: Dict[str, Any], data: NestedElement) -> None:
        _native.handle_other_cases(self, current, data)

    def handle_current_tag(self, current: Dict[str, Any], data: NestedElement) -> Tuple[NestedElement, Dict[str, Any]]:
        return _native.handle_current_tag(self, current, data)

    def handle_content(self, current: Dict[str, Any], data: NestedElement, args: Dict[str, Any]) -> None:
        _native.handle_content(self, current, data, args)

    def add_link(self, data: NestedElement) -> NestedElement:
        return _native.add_link(data)

    def add_index(self, data: NestedElement) -> NestedElement:
        return _native.add_index(data)

    def add_result(self, data: NestedElement) -> None:
        _native.add_result(self, data)

    def handle_table_data(self, current: Dict[str, Any], data: NestedElement) -> None:
        _native.handle_table_data(self, current, data)

    def handle_media_data(self, current: Dict[str, Any], data: NestedElement) -> None:
        _native.handle_media_data(self, current, data)

    def handle_table(self, current: Dict[str, Any], data: NestedElement) -> List[NestedElement]:
        return _native.handle_table(self, current, data)

    def handle_media(self, current: Dict[str, Any], data: NestedElement) -> NestedElement:
        return _native.handle_media(current, data)

    def print_row(self, row: List[str], col_size: List[int] = None) -> str:
        return _native.print_row(row, col_size)

    def print_table_separator(self, row: List[int]) -> str:
        return _native.print_table_separator(row)
