"""Parsers of HTML element records: the flat road's and the nested road's."""

from orvant.parser.html.flat.html_flat_parser import HTMLFlatParser
from orvant.parser.html.nested.html_nested_parser import HTMLNestedParser

__all__ = ["HTMLFlatParser", "HTMLNestedParser"]
