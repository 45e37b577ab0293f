"""The property-graph stores: one in an SQLite file, one in a Neo4j database. Each serves both as
a graph-RAG store and as a knowledge-graph store; the Neo4j-marked classes are the ones whose
nodes the indexers give metadata."""

import os

from orvant import _core
from orvant.platform.graph.graph_data_store import LlamaIndexGraphRAGDataStore, LlamaIndexGraphStore
from orvant.platform.graph.schema import EntityNode, Relation, TextNode  # noqa: F401  (what the store takes)

_graph = _core.platform.graph
GraphStoreError = _graph.GraphStoreError


class PropertyGraphStore(LlamaIndexGraphRAGDataStore, LlamaIndexGraphStore):
    """Chunk nodes (``TextNode``), entity nodes (``EntityNode``) and relations (``Relation``).

    A node written again under the same id replaces the stored one in place; a chunk written again
    first loses the entities and relations extracted from it before. The document of a chunk is its
    ``ref_doc_id``, else a "document_id" text in its metadata."""

    def __init__(self, native):
        self._store = native

    def _write(self, batch):
        self._store.write(batch)

    def upsert_nodes(self, nodes):
        """Writes text nodes and entity nodes; an entity whose properties name a chunk under
        "triplet_source_id" counts as mentioned by it."""
        self._store.write(_graph.make_batch(nodes))

    def upsert_relations(self, relations):
        """Writes relations; one whose properties name a chunk under "triplet_source_id" goes
        with that chunk when it is deleted."""
        self._store.write(_graph.make_batch(relations))

    def get(self, ids=None):
        """The chunk nodes, then the entity nodes, with these ids (all when ``ids`` is None)."""
        if ids is not None and not ids:
            return []
        return self._store.chunks(ids) + self._store.entities(ids)

    def get_relations(self):
        """Every relation; one found in a chunk names it under "triplet_source_id"."""
        return self._store.relations()

    def get_document_node_ids(self, document_id):
        """The ids of the chunk nodes of one document."""
        return self._store.document_chunk_ids(document_id)

    def delete(self, ids):
        """Removes the nodes with these ids and the relations that touch them; nothing else."""
        self._store.delete_ids(ids)

    def cascade_delete(self, element_ids, **kwargs):
        """Removes the chunk nodes with these ids, the relations found in or touching them, and the
        entities that no remaining chunk mentions. Further keyword options are ignored."""
        self._store.cascade_delete(element_ids)

    def delete_by_document_id(self, document_id, cascade=True):
        """Removes the chunk nodes of one document; with ``cascade`` (the default) also what only
        they hold up, as ``cascade_delete`` does."""
        if not isinstance(document_id, str) or not document_id:
            raise ValueError("document_id must be a non-empty string")
        self._store.delete_by_document_id(document_id, bool(cascade))


class SQLitePropertyGraphStore(PropertyGraphStore):
    """The property graph in an SQLite database file (``":memory:"``: kept in this object only)."""

    def __init__(self, path=":memory:"):
        self.path = os.fspath(path)
        super().__init__(_graph.SQLiteGraphStore(self.path))

    def __repr__(self):
        return f"{type(self).__name__}(path={self.path!r})"

    def close(self):
        self._store.close()


class Neo4jPropertyGraphStore(PropertyGraphStore):
    """The property graph in a Neo4j database, through its HTTP transactional Cypher endpoint at
    ``url``. The password is never shown in a repr, a log line or an error."""

    def __init__(self, url="http://localhost:7474", username="neo4j", password="", database="neo4j", timeout=60):
        self.url = url
        self.username = username
        self.database = database
        self.timeout = int(timeout)
        super().__init__(_graph.Neo4jGraphStore(url, username, password, database, self.timeout))

    def __repr__(self):
        return f"{type(self).__name__}(url={self.url!r}, username={self.username!r}, database={self.database!r})"


class LlamaIndexNeo4jGraphRAGDataStore(Neo4jPropertyGraphStore):
    """The Neo4j-backed graph-RAG store: the graph-RAG indexer gives its nodes metadata."""


class LlamaIndexNeo4jGraphStore(Neo4jPropertyGraphStore):
    """The Neo4j-backed knowledge-graph store: the knowledge-graph indexer gives its nodes
    metadata."""
