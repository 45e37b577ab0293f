"""Structures of the flat HTML loader's element records, from their tag paths."""

from typing import Any, Dict, List

from orvant import _core
from orvant.parser.base_parser import BaseParser

_native = _core.parser.html.flat.html_flat_parser


class HTMLFlatParser(BaseParser):
    """Sets every record's "structure" from its "html_tags" path: the outermost tag that names a
    structure (a heading, table, image, header, footer, title, audio or video tag) decides, else
    "paragraph". The caller's records are rewritten in place and the same list is returned."""

    def parse(self, loaded_elements: List[Dict[str, Any]], **kwargs) -> List[Dict[str, Any]]:
        return _native.parse(loaded_elements)
