"""Table parsers."""

from orvant.parser.table.table_caption_parser import TableCaptionParser

__all__ = ["TableCaptionParser"]
