from orvant.indexer.graph.llama_index_graph_rag_indexer import LlamaIndexGraphRAGIndexer

__all__ = ["LlamaIndexGraphRAGIndexer"]
