"""The records of the property graph: text nodes, entity nodes and relations, and the contract of
a step that derives graph paths from nodes."""

from abc import ABC, abstractmethod

from orvant import _core

TextNode = _core.platform.graph.TextNode
MetadataMode = _core.platform.graph.MetadataMode
EntityNode = _core.platform.graph.EntityNode
Relation = _core.platform.graph.Relation

# The metadata keys under which extractors leave the entities and relations they found in a node;
# the index takes them out when it writes the node.
KG_NODES_KEY = "kg_nodes"
KG_RELATIONS_KEY = "kg_relations"


class TransformComponent(ABC):
    """A step over a list of nodes: called with the nodes, it returns them (the same list or a new
    one). Path extractors add what they find to each node's metadata under ``KG_NODES_KEY`` and
    ``KG_RELATIONS_KEY``. Any object callable this way serves as an extractor."""

    @abstractmethod
    def __call__(self, nodes, **kwargs):
        pass
