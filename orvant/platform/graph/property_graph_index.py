"""The property-graph index: inserts text nodes into a store with what its extractors find in
them, and deletes nodes again."""

import logging

from orvant import _core
from orvant.platform.graph.schema import MetadataMode

_graph = _core.platform.graph
logger = logging.getLogger(__name__)


class PropertyGraphIndex:
    """An index over a property-graph store.

    ``kg_extractors`` are called in order on the nodes of each insertion (by default the implicit
    path extractor, then the LLM path extractor over ``llm``); with an ``embed_model`` (any object
    with ``get_text_embedding_batch``) every node without an embedding gets one, and with
    ``embed_kg_nodes`` every entity too; a ``vector_store`` (any object with ``add`` and
    ``delete_nodes``) receives the inserted nodes and their deletions.

    ``show_progress`` logs each step of an insertion (every extractor, the embeddings, the write)
    at info level with its node count. ``use_async`` is accepted for callers written against
    indexes that run their extractors concurrently: here every step runs in order in the caller's
    thread either way, with the same result."""

    def __init__(self, property_graph_store, llm=None, kg_extractors=None, embed_model=None, embed_kg_nodes=True,
                 vector_store=None, use_async=True, show_progress=False):
        if property_graph_store is None:
            raise ValueError("a property-graph index needs a property_graph_store")
        if kg_extractors is None:
            from orvant.platform.graph.transformations import DynamicLLMPathExtractor, ImplicitPathExtractor

            kg_extractors = [ImplicitPathExtractor(), DynamicLLMPathExtractor(llm=llm)]
        self.property_graph_store = property_graph_store
        self.llm = llm
        self.kg_extractors = list(kg_extractors)
        self.embed_model = embed_model
        self.embed_kg_nodes = bool(embed_kg_nodes)
        self.vector_store = vector_store
        self.use_async = bool(use_async)
        self.show_progress = bool(show_progress)

    @classmethod
    def from_existing(cls, property_graph_store, llm=None, kg_extractors=None, embed_model=None, embed_kg_nodes=True,
                      vector_store=None, use_async=True, show_progress=False):
        """An index over a store that may already hold a graph; the options are the constructor's."""
        return cls(property_graph_store, llm=llm, kg_extractors=kg_extractors, embed_model=embed_model,
                   embed_kg_nodes=embed_kg_nodes, vector_store=vector_store, use_async=use_async,
                   show_progress=show_progress)

    def _progress(self, step, count):
        if self.show_progress:
            logger.info("%s: %d nodes", step, count)

    def insert_nodes(self, nodes):
        """Runs the extractors over the nodes, then writes the nodes, the entities and the
        relations to the store as one unit."""
        nodes = list(nodes)
        for extractor in self.kg_extractors:
            self._progress("Extracting paths with %s" % type(extractor).__name__, len(nodes))
            result = extractor(nodes)
            if result is not None:
                nodes = list(result)
        if self.embed_model is not None:
            missing = [n for n in nodes if n.embedding is None]
            if missing:
                self._progress("Embedding", len(missing))
                vectors = list(self.embed_model.get_text_embedding_batch(
                    [n.get_content(metadata_mode=MetadataMode.EMBED) for n in missing]))
                if len(vectors) != len(missing):
                    raise ValueError("the embedding model gave %d vectors for %d texts" % (len(vectors), len(missing)))
                for node, vector in zip(missing, vectors):
                    node.embedding = vector
        self._progress("Writing to the graph store", len(nodes))
        batch = _graph.make_batch(nodes)
        if self.embed_model is not None and self.embed_kg_nodes and batch.entity_count:
            batch.set_entity_embeddings(self.embed_model.get_text_embedding_batch(batch.entity_names()))
        self.property_graph_store._write(batch)
        if self.vector_store is not None and nodes:
            self.vector_store.add(nodes)

    def delete_nodes(self, node_ids):
        """Removes the nodes with these ids (not what was extracted from them)."""
        node_ids = list(node_ids)
        self.property_graph_store.delete(node_ids)
        if self.vector_store is not None:
            self.vector_store.delete_nodes(node_ids)
