"""The nested HTML road's parser: a nested tag tree to element records."""

from typing import Any, Dict, List

from orvant.model.element import Element  # noqa: F401  (the records are Element.to_list_dict forms)
from orvant.parser.base_parser import BaseParser
from orvant.parser.html.nested.html_json_processor import HTMLJsonProcessor, _native


class HTMLNestedParser(BaseParser):
    """Flattens the nested tag tree of one page (what `HTMLNestedLoader` returns) with a fresh
    `HTMLJsonProcessor` and returns its elements as element records, in order. A page that cannot
    be flattened gives an empty list (the processor logs why)."""

    def parse(self, loaded_elements: List[Dict[str, Any]], **kwargs) -> List[Dict[str, Any]]:
        # The processor's walk, with its elements made straight into records.
        return _native.parse(loaded_elements, HTMLJsonProcessor.__name__)
