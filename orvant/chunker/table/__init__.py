"""The table chunker and its formats."""
from orvant.chunker.table.table_chunker import CSV, HTML, MARKDOWN, TableChunker

__all__ = ["CSV", "HTML", "MARKDOWN", "TableChunker"]
