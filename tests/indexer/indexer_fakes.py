"""A recording stand-in for the property-graph index, and stores that record their calls."""

import pytest

from orvant.indexer.graph import llama_index_graph_rag_indexer as rag_module
from orvant.platform.graph import (
    LlamaIndexGraphRAGDataStore,
    LlamaIndexGraphStore,
    LlamaIndexNeo4jGraphRAGDataStore,
    LlamaIndexNeo4jGraphStore,
)


class Recorder:
    """What the indexers asked of the index: the keyword options of every opening, in order, and
    every insert_nodes / delete_nodes call. `fail_insert` / `fail_open`: exceptions to raise."""

    def __init__(self):
        self.opened = []
        self.inserted = []
        self.deleted = []
        self.fail_insert = None
        self.fail_open = None
        recorder = self

        class RecordingIndex:
            @classmethod
            def from_existing(cls, *args, **kwargs):
                assert not args, "the index is opened with keyword options only"
                if recorder.fail_open is not None:
                    raise recorder.fail_open
                recorder.opened.append(list(kwargs.items()))
                return cls()

            def insert_nodes(self, nodes):
                recorder.inserted.append(list(nodes))
                if recorder.fail_insert is not None:
                    raise recorder.fail_insert
                return "ignored"

            def delete_nodes(self, ids):
                recorder.deleted.append(ids)

        self.index_class = RecordingIndex

    def options(self, i=-1):
        return dict(self.opened[i])


@pytest.fixture
def recorder(monkeypatch):
    """The recording index in place of the property-graph index that both indexers open."""
    r = Recorder()
    monkeypatch.setattr(rag_module, "PropertyGraphIndex", r.index_class)
    return r


class _Recording:
    """Records delete_by_document_id and cascade_delete calls (no database behind it); raises
    `fail` from them when given."""

    def __init__(self, fail=None):
        self.calls = []
        self.fail = fail

    def _record(self, op, args, kwargs):
        self.calls.append((op, args, kwargs))
        if self.fail is not None:
            raise self.fail

    def delete_by_document_id(self, *args, **kwargs):
        self._record("delete_by_document_id", args, kwargs)

    def cascade_delete(self, *args, **kwargs):
        self._record("cascade_delete", args, kwargs)


# Plain and Neo4j-marked stores, for each indexer.
class PlainRAGStore(_Recording, LlamaIndexGraphRAGDataStore):
    pass


class Neo4jRAGStore(_Recording, LlamaIndexNeo4jGraphRAGDataStore):
    pass


class PlainKGStore(_Recording, LlamaIndexGraphStore):
    pass


class Neo4jKGStore(_Recording, LlamaIndexNeo4jGraphStore):
    pass


def metadata(**extra):
    base = {"source": "report.pdf", "source_type": "pdf", "loaded_datetime": "2024-01-02 03:04:05"}
    base.update(extra)
    return base


def record(text, structure="paragraph", **extra):
    return {"text": text, "structure": structure, "metadata": metadata(**extra)}
