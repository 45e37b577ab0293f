"""Structures of DOCX element records from their Word style names."""

from typing import Any, Dict, List

from orvant import _core
from orvant.parser.base_parser import BaseParser

_native = _core.parser.document.docx_parser


class DOCXParser(BaseParser):
    """Gives "uncategorized" elements a structure from `style_name` ("Heading 1".."Heading 6",
    "Header", "Title", "Footer", else "paragraph"), then removes elements with blank text."""

    def parse(self, loaded_elements: List[Dict[str, Any]], **kwargs) -> List[Dict[str, Any]]:
        return _native.parse(loaded_elements)
