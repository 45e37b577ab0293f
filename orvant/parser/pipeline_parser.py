"""Chains parsers: each one parses the output of the one before it."""

from typing import Any, Dict, List

from orvant.parser.base_parser import BaseParser


class PipelineParser:
    """Runs its parsers in the order they were added, handing each parser's output to the next."""

    def __init__(self):
        self.parsers = []

    def add_parser(self, parser: BaseParser):
        self.parsers.append(parser)

    def parse(self, elements: List[Dict[str, Any]], **kwargs) -> List[Dict[str, Any]]:
        """Calls every parser with the running result as `loaded_elements` and the same keyword
        options; returns the last parser's output (`elements` itself when there is no parser)."""
        result = elements
        for parser in self.parsers:
            result = parser.parse(loaded_elements=result, **kwargs)
        return result
