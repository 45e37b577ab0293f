"""TableChunker: one table element rendered from its rows and captions, cut row-wise when it
is longer than the chunk size."""
from orvant import _core
from orvant.chunker.base_chunker import BaseChunker

MARKDOWN = "markdown"
CSV = "csv"
HTML = "html"

RecursiveCharacterTextSplitter = _core.platform.text_splitter.RecursiveCharacterTextSplitter


class TableChunker(BaseChunker):
    """Chunks a list holding exactly one table element record.

    The table's text is rebuilt from its `raw_table` rows and its upper and lower captions as
    markdown, CSV or HTML. A table whose text fits `chunk_size` comes back as one chunk with all
    of its metadata; a longer one is cut between rows into pieces that each repeat the captions
    and the header. Keyword option of `chunk`: `is_table_need_index` (default True), render the
    row-index column.
    """

    def __init__(self, chunk_size=4000, chunk_overlap=0, table_format=MARKDOWN):
        self.chunk_size = chunk_size
        self.chunk_overlap = chunk_overlap
        self.table_format = table_format
        _core.chunker.table.check_table_format(table_format)
        separator = "<tr>" if table_format == HTML else "\n"
        self.table_splitter = RecursiveCharacterTextSplitter(
            separators=[separator], chunk_size=chunk_size, chunk_overlap=chunk_overlap)

    def chunk(self, elements, **kwargs):
        return _core.chunker.table.chunk(self, elements, kwargs.get("is_table_need_index", True))
