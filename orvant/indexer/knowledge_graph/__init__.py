from orvant.indexer.knowledge_graph.base_kg_indexer import BaseKGIndexer
from orvant.indexer.knowledge_graph.llama_index_kg_indexer import LlamaIndexKGIndexer

__all__ = ["BaseKGIndexer", "LlamaIndexKGIndexer"]
