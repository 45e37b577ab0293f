"""The contract of a vector store beside the graph."""

from abc import ABC, abstractmethod


class BasePydanticVectorStore(ABC):
    """Keeps the embedded nodes: ``add(nodes)`` after each insertion, ``delete_nodes(node_ids)``
    when nodes are deleted. Any object with these methods serves the property-graph index."""

    @abstractmethod
    def add(self, nodes, **kwargs):
        pass

    @abstractmethod
    def delete_nodes(self, node_ids, **kwargs):
        pass
