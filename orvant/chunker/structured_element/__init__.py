"""The structured element chunker."""
from orvant.chunker.structured_element.structured_element_chunker import StructuredElementChunker

__all__ = ["StructuredElementChunker"]
