"""The contracts of the graph stores that the indexers write into."""

from abc import ABC, abstractmethod


class LlamaIndexGraphRAGDataStore(ABC):
    """A property-graph store for graph-RAG indexing that can remove everything of one document."""

    @abstractmethod
    def delete_by_document_id(self, document_id, **kwargs):
        pass


class LlamaIndexGraphStore(ABC):
    """A knowledge-graph store that removes nodes together with what hangs on them only."""

    @abstractmethod
    def cascade_delete(self, element_ids, **kwargs):
        pass
