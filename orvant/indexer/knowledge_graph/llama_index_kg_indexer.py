import uuid
from typing import Any, Dict, List, Optional

from orvant.indexer.graph.llama_index_graph_rag_indexer import open_index
from orvant.indexer.knowledge_graph.base_kg_indexer import BaseKGIndexer
from orvant.model.element import Element
from orvant.platform.deprecation import deprecated
from orvant.platform.graph import (
    BaseEmbedding,
    BaseLLM,
    BasePydanticVectorStore,
    LlamaIndexGraphStore,
    LlamaIndexNeo4jGraphStore,
    MetadataMode,
    TextNode,
    TransformComponent,
)
from orvant.platform.logging import LoggerManager

logger = LoggerManager().get_logger(__name__)

_REPLACED_BY = dict(
    deprecated_in="0.1.7",
    removed_in="0.2.0",
    current_version="0.1.7",
    details="Use `orvant.indexer.graph.llama_index_graph_rag_indexer.LlamaIndexGraphRAGIndexer` instead.",
)


class LlamaIndexKGIndexer(BaseKGIndexer):
    """Inserts element records as text nodes, under their "chunk_id" metadata, into a
    property-graph index over a knowledge-graph store, and deletes nodes by id, by default with the
    entities that hang on them only (deprecated: use ``LlamaIndexGraphRAGIndexer``)."""

    def __init__(
        self,
        graph_store: LlamaIndexGraphStore,
        llama_index_llm: Optional[BaseLLM] = None,
        kg_extractors: Optional[List[TransformComponent]] = None,
        embed_model: Optional[BaseEmbedding] = None,
        vector_store: Optional[BasePydanticVectorStore] = None,
        **kwargs: Any,
    ):
        self._index = open_index(graph_store, llama_index_llm, kg_extractors, embed_model, vector_store, **kwargs)
        self._graph_store = graph_store

    @deprecated(**_REPLACED_BY)
    def index(self, elements: List[Dict[str, Any]], **kwargs: Any) -> None:
        """Inserts one text node per element record. Options: ``chunk_id_attribute`` (the
        metadata key of the node id, default "chunk_id") and ``include_metadata`` (default False;
        only the Neo4j-backed store keeps node metadata)."""
        try:
            converted = Element.from_list_dict(elements)
            nodes = self._create_text_nodes(converted, **kwargs)
            self._insert_nodes(nodes)
            self.resolve_entities()
        except Exception as e:
            logger.error(f"Error during indexing: {e}")
            raise

    def _create_text_nodes(
        self, elements: List[Element], chunk_id_attribute: str = "chunk_id", include_metadata: bool = False
    ) -> List[TextNode]:
        nodes = []
        for element in elements:
            node_id = element.metadata.model_dump().get(chunk_id_attribute, str(uuid.uuid4()))
            text = element.text
            if isinstance(self._graph_store, LlamaIndexNeo4jGraphStore) and include_metadata:
                metadata = {"structure": element.structure}
                metadata.update(element.metadata.model_dump(exclude={chunk_id_attribute}))
            else:
                metadata = {}
            nodes.append(TextNode(id_=node_id, text=text, metadata=metadata, metadata_mode=MetadataMode.EMBED))
        return nodes

    def _insert_nodes(self, nodes: List[TextNode]) -> None:
        try:
            self._index.insert_nodes(nodes)
        except Exception as e:
            logger.error(f"Failed to insert nodes: {e}")
            raise

    @deprecated(**_REPLACED_BY)
    def delete(self, **kwargs: Any) -> None:
        """Deletes the nodes named by the option ``ids`` (default none); with ``cascade`` (default
        True) through ``cascade_delete``, else only the nodes. Other options are ignored."""
        ids = kwargs.get("ids", [])
        cascade = kwargs.get("cascade", True)
        try:
            if cascade:
                self.cascade_delete(ids)
            else:
                self._index.delete_nodes(ids)
        except Exception as e:
            logger.error(f"Error during deletion: {e}")
            raise

    @deprecated(**_REPLACED_BY)
    def cascade_delete(self, element_ids: List[str], **kwargs: Any) -> None:
        """Deletes the nodes with these ids and the entities linked to them only; keyword options
        are ignored."""
        self._graph_store.cascade_delete(element_ids)
