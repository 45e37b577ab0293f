import uuid
from typing import Any, List, Optional

from orvant.indexer.graph.graph_rag_indexer import BaseGraphRAGIndexer
from orvant.model.element import Element
from orvant.platform.graph import (
    BaseEmbedding,
    BaseLLM,
    BasePydanticVectorStore,
    DynamicLLMPathExtractor,
    ImplicitPathExtractor,
    LlamaIndexGraphRAGDataStore,
    LlamaIndexNeo4jGraphRAGDataStore,
    MetadataMode,
    PropertyGraphIndex,
    TextNode,
    TransformComponent,
)
from orvant.platform.logging import LoggerManager

logger = LoggerManager().get_logger(__name__)


def open_index(graph_store, llm, kg_extractors, embed_model, vector_store, **kwargs):
    """The property-graph index over an existing store, with the given extractors or, when there
    are none, a new implicit path extractor and a new LLM path extractor over ``llm``. Further
    keyword options go to the index; one that repeats an option given here is a TypeError."""
    return PropertyGraphIndex.from_existing(
        llm=llm,
        kg_extractors=kg_extractors if kg_extractors else [ImplicitPathExtractor(), DynamicLLMPathExtractor(llm=llm)],
        embed_model=embed_model,
        embed_kg_nodes=embed_model is not None,
        property_graph_store=graph_store,
        vector_store=vector_store,
        **kwargs,
    )


class LlamaIndexGraphRAGIndexer(BaseGraphRAGIndexer):
    """Inserts elements (in practice the chunks of one document) as text nodes into a property-graph
    index over an existing graph store, whose extractors build the graph from them, and deletes a
    document's nodes again.

    Every ``index`` call gives its nodes one document id: the ``document_id`` option, or a fresh one
    (logged at info level) that ``delete`` can be given later."""

    def __init__(
        self,
        graph_store: LlamaIndexGraphRAGDataStore,
        llama_index_llm: Optional[BaseLLM] = None,
        kg_extractors: Optional[List[TransformComponent]] = None,
        embed_model: Optional[BaseEmbedding] = None,
        vector_store: Optional[BasePydanticVectorStore] = None,
        **kwargs: Any,
    ):
        self._index = open_index(graph_store, llama_index_llm, kg_extractors, embed_model, vector_store, **kwargs)
        self._graph_store = graph_store

    def index(self, elements: List[Element], **kwargs: Any) -> None:
        """Inserts one text node per element. Options: ``include_metadata`` (default True; only the
        Neo4j-backed store keeps node metadata), ``document_id`` and ``chunk_id`` (the node id, for
        a call with one element)."""
        try:
            nodes = self._create_text_nodes(elements, **kwargs)
            self._insert_nodes(nodes)
            self.resolve_entities()
        except Exception as e:
            logger.error(f"Error during indexing: {e}")
            raise

    def _create_text_nodes(
        self,
        elements: List[Element],
        include_metadata: bool = True,
        document_id: Optional[str] = None,
        chunk_id: Optional[str] = None,
    ) -> List[TextNode]:
        elements = list(elements)
        if chunk_id and len(elements) > 1:
            # One id cannot name several nodes: each would overwrite the one before it.
            raise ValueError(f"chunk_id names a single node; it cannot be given for {len(elements)} elements")
        if not elements:
            return []
        doc_id = document_id if document_id else str(uuid.uuid4())
        with_metadata = isinstance(self._graph_store, LlamaIndexNeo4jGraphRAGDataStore) and include_metadata
        nodes = []
        for element in elements:
            node_id = chunk_id if chunk_id else str(uuid.uuid4())
            text = element.text
            if with_metadata:
                metadata = {"structure": element.structure, "document_id": doc_id}
                metadata.update(element.metadata.model_dump())
            else:
                metadata = {}
            nodes.append(TextNode(id_=node_id, text=text, metadata=metadata, metadata_mode=MetadataMode.EMBED,
                                  ref_doc_id=doc_id))
        if not document_id:
            logger.info(f"Indexing {len(nodes)} nodes under the new document id {doc_id}")
        return nodes

    def _insert_nodes(self, nodes: List[TextNode]) -> None:
        try:
            self._index.insert_nodes(nodes)
        except Exception as e:
            logger.error(f"Failed to insert nodes: {e}")
            raise

    def resolve_entities(self) -> None:
        """Entity resolution after insertion: nothing to do yet."""
        return None

    def delete(self, **kwargs: Any) -> None:
        """Removes what the store holds for the option ``document_id``; further options go to the
        store's ``delete_by_document_id``."""
        document_id = kwargs.get("document_id")
        if not document_id:
            raise ValueError("document_id is required for deletion")
        kwargs.pop("document_id")
        try:
            self._graph_store.delete_by_document_id(document_id=document_id, **kwargs)
        except Exception as e:
            logger.error(f"Error during deletion: {e}")
            raise
