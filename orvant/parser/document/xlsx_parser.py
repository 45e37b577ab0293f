"""Spreadsheet table records made ready for chunking."""

from typing import Any, Dict, List

from orvant import _core
from orvant.parser.base_parser import BaseParser

_native = _core.parser.document.xlsx_parser

DEFAULT_SHEET_NAME_PATTERN = _native.DEFAULT_SHEET_NAME_PATTERN


class XLSXParser(BaseParser):
    """For every element: cuts the empty outer rows and columns off `raw_table`, renders the text
    again as a pipe table of the trimmed rows, puts a user-named sheet's name (not Sheet1, Sheet2,
    ...) above the table as its `upper_table_caption`, and leaves out tables without rows."""

    def parse(self, loaded_elements: List[Dict[str, Any]], **kwargs) -> List[Dict[str, Any]]:
        return _native.parse(loaded_elements)

    def _remove_empty_outer_cells(self, raw_table: List[List[str]]) -> List[List[str]]:
        return _native.remove_empty_outer_cells(raw_table)
