from abc import ABC, abstractmethod
from typing import Any, List

from orvant.indexer import BaseIndexer
from orvant.platform.deprecation import deprecated


class BaseKGIndexer(BaseIndexer, ABC):
    """The contract of knowledge-graph indexers (deprecated: graph-RAG indexers replace them)."""

    @deprecated(
        deprecated_in="0.1.7",
        removed_in="0.2.0",
        current_version="0.1.7",
        details="Use `orvant.indexer.graph.graph_rag_indexer.BaseGraphRAGIndexer` instead.",
    )
    def resolve_entities(self) -> None:
        """Runs after each insertion; does nothing by default."""
        return None

    @deprecated(
        deprecated_in="0.1.7",
        removed_in="0.2.0",
        current_version="0.1.7",
        details="Use `orvant.indexer.graph.graph_rag_indexer.BaseGraphRAGIndexer` instead.",
    )
    @abstractmethod
    def cascade_delete(self, element_ids: List[str], **kwargs: Any) -> None:
        """Deletes the elements with these ids and the knowledge-graph entities linked to them."""
