"""Chains parsers: each one parses the output of the one before it."""

from typing import Any, Dict, List

from orvant.parser.base_parser import BaseParser
from orvant.utils.stage_handover import handed_over_form


class PipelineParser:
    """Runs its parsers in the order they were added, handing each parser's output to the next."""

    def __init__(self):
        self.parsers = []

    def add_parser(self, parser: BaseParser):
        self.parsers.append(parser)

    def parse(self, elements: List[Dict[str, Any]], **kwargs) -> List[Dict[str, Any]]:
        """Calls every parser with the running result as `loaded_elements` and the same keyword
        options; returns the last parser's output (`elements` itself when there is no parser).
        Between two of our own parsers the records are handed over without copies (see
        orvant.utils.stage_handover)."""
        result = elements
        handing = False  # whether result came from one of our parsers, held by nobody else
        for parser in self.parsers:
            taking = handed_over_form(parser, "parse")
            parse = taking if handing and taking else parser.parse
            result = parse(loaded_elements=result, **kwargs)
            handing = taking is not None
        return result
