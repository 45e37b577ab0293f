"""Chunkers: cut element records into chunk records."""
from orvant.chunker.base_chunker import BaseChunker

__all__ = ["BaseChunker"]
