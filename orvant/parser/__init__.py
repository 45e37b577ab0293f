"""Parsers: give loaded element records their structural roles."""

from orvant.parser.base_parser import BaseParser
from orvant.parser.pipeline_parser import PipelineParser

__all__ = ["BaseParser", "PipelineParser"]
