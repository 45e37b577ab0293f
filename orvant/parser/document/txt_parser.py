"""Structures of plain-text element records."""

from typing import Any, Dict, List

from orvant import _core
from orvant.parser.base_parser import BaseParser

_native = _core.parser.document.txt_parser


class TXTParser(BaseParser):
    """Makes every "uncategorized" element a "paragraph"."""

    def parse(self, loaded_elements: List[Dict[str, Any]], **kwargs) -> List[Dict[str, Any]]:
        return _native.parse(loaded_elements)
