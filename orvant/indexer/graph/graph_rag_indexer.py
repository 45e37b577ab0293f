from abc import ABC, abstractmethod

from orvant.indexer import BaseIndexer


class BaseGraphRAGIndexer(BaseIndexer, ABC):
    """The contract of graph-RAG indexers: they build a graph from the indexed text, then resolve
    the graph's entities."""

    @abstractmethod
    def resolve_entities(self) -> None:
        """Resolves the entities in the graph."""
        raise NotImplementedError
