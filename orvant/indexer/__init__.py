from orvant.indexer.base_indexer import BaseIndexer

__all__ = ["BaseIndexer"]
