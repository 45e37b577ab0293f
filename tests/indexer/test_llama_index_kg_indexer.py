import logging
import uuid
import warnings

import pytest
from indexer_fakes import Neo4jKGStore, PlainKGStore, record, recorder  # noqa: F401

from orvant.indexer.knowledge_graph import BaseKGIndexer, LlamaIndexKGIndexer
from orvant.model import Element
from orvant.platform.graph import MetadataMode

LOGGER = "orvant.indexer.knowledge_graph.llama_index_kg_indexer"
DECLARED = ["source", "source_type", "loaded_datetime"]
TO_GRAPH_RAG = "Use `orvant.indexer.graph.llama_index_graph_rag_indexer.LlamaIndexGraphRAGIndexer` instead."
TO_BASE = "Use `orvant.indexer.graph.graph_rag_indexer.BaseGraphRAGIndexer` instead."


@pytest.fixture
def log(caplog):
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    return caplog


def lines(caplog):
    return [(r.levelno, r.getMessage()) for r in caplog.records if r.name == LOGGER]


@pytest.fixture
def marks():
    """The deprecation warnings raised inside the block, as their texts."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        yield caught


def texts(caught):
    return [str(w.message) for w in caught if issubclass(w.category, DeprecationWarning)]


# store, options, record -> (expected id or "uuid", expected metadata keys or None for empty)
NODE_CASES = [
    (PlainKGStore, {}, record("a", chunk_id="c-1"), "c-1", None),
    (PlainKGStore, {"include_metadata": True}, record("a", chunk_id="c-1", page_number=2), "c-1", None),
    (Neo4jKGStore, {}, record("a", chunk_id="c-1"), "c-1", None),
    (Neo4jKGStore, {"include_metadata": True}, record("a", page_number=2, chunk_id="c-1", next_chunk=None),
     "c-1", ["structure"] + DECLARED + ["page_number", "next_chunk"]),
    (Neo4jKGStore, {"include_metadata": True, "chunk_id_attribute": "source"}, record("a", chunk_id="c-1"),
     "report.pdf", ["structure", "source_type", "loaded_datetime", "chunk_id"]),
    (PlainKGStore, {}, record("a"), "uuid", None),
]


@pytest.mark.parametrize("store_class, options, rec, node_id, keys", NODE_CASES)
def test_node_cases(recorder, marks, store_class, options, rec, node_id, keys):
    assert LlamaIndexKGIndexer(store_class()).index([rec], **options) is None
    (node,) = recorder.inserted[-1]
    assert node.text == rec["text"] and node.metadata_mode == MetadataMode.EMBED
    if node_id == "uuid":
        assert uuid.UUID(node.id_).version == 4
    else:
        assert node.id_ == node_id
    if keys is None:
        assert node.metadata == {}
    else:
        assert list(node.metadata) == keys
        assert node.metadata["structure"] == rec["structure"]


def test_an_extra_structure_key_wins_in_first_place_and_records_are_untouched(recorder, marks):
    rec = record("a", structure="title", chunk_id="c")
    rec["metadata"]["structure"] = "override"
    before = repr(rec)
    LlamaIndexKGIndexer(Neo4jKGStore()).index([rec], include_metadata=True)
    (node,) = recorder.inserted[-1]
    assert list(node.metadata)[0] == "structure" and node.metadata["structure"] == "override"
    assert repr(rec) == before


def test_records_without_ids_get_new_ids_each_time(recorder, marks):
    indexer = LlamaIndexKGIndexer(PlainKGStore())
    indexer.index([record("same")])
    indexer.index([record("same")])
    assert recorder.inserted[0][0].id_ != recorder.inserted[1][0].id_


def test_empty_input_still_inserts(recorder, marks):
    assert LlamaIndexKGIndexer(PlainKGStore()).index([]) is None
    assert recorder.inserted == [[]]


@pytest.mark.parametrize("given, error", [
    (lambda: Element.from_list_dict([record("a")]), TypeError),   # Element objects, not records
    (lambda: [{"text": "a", "metadata": {}}], KeyError),           # no "structure"
    (lambda: [{"text": "a", "structure": "p", "metadata": 3}], TypeError),
])
def test_bad_input_is_logged_and_reraised(recorder, log, marks, given, error):
    with pytest.raises(error) as e:
        LlamaIndexKGIndexer(PlainKGStore()).index(given())
    assert recorder.inserted == []
    assert lines(log) == [(logging.ERROR, f"Error during indexing: {e.value}")]


def test_an_unknown_option_fails_before_insertion(recorder, log, marks):
    with pytest.raises(TypeError) as e:
        LlamaIndexKGIndexer(PlainKGStore()).index([record("a")], document_id="d")
    assert "document_id" in str(e.value) and recorder.inserted == []
    assert lines(log) == [(logging.ERROR, f"Error during indexing: {e.value}")]


def test_an_insertion_failure_is_logged_twice_and_reraised(recorder, log, marks):
    boom = RuntimeError("disk full")
    recorder.fail_insert = boom
    with pytest.raises(RuntimeError) as e:
        LlamaIndexKGIndexer(PlainKGStore()).index([record("a")])
    assert e.value is boom
    assert lines(log) == [(logging.ERROR, "Failed to insert nodes: disk full"),
                          (logging.ERROR, "Error during indexing: disk full")]


# options of delete -> (store calls, index delete_nodes calls)
DELETE_CASES = [
    ({}, [("cascade_delete", ([],), {})], []),
    ({"ids": ["a", "b"], "cascade": False}, [], [["a", "b"]]),
    ({"ids": ["a", "b"], "cascade": None}, [], [["a", "b"]]),
    ({"ids": ["a"], "document_id": "d", "other": 1}, [("cascade_delete", (["a"],), {})], []),
]


@pytest.mark.parametrize("options, store_calls, index_calls", DELETE_CASES)
def test_delete(recorder, marks, options, store_calls, index_calls):
    store = PlainKGStore()
    assert LlamaIndexKGIndexer(store).delete(**options) is None
    assert store.calls == store_calls and recorder.deleted == index_calls


def test_cascade_delete_passes_only_the_ids(recorder, log, marks):
    store = PlainKGStore()
    LlamaIndexKGIndexer(store).cascade_delete(["x"], cascade=False, document_id="d")
    assert store.calls == [("cascade_delete", (["x"],), {})]
    boom = RuntimeError("locked")
    store.fail = boom
    with pytest.raises(RuntimeError) as e:
        LlamaIndexKGIndexer(store).cascade_delete(["x"])
    assert e.value is boom and lines(log) == []  # called directly: not logged
    with pytest.raises(RuntimeError) as e:
        LlamaIndexKGIndexer(store).delete(ids=["x"])
    assert e.value is boom and lines(log) == [(logging.ERROR, "Error during deletion: locked")]


def test_deprecation_warnings_per_call(recorder, marks):
    indexer = LlamaIndexKGIndexer(PlainKGStore())
    assert texts(marks) == []  # construction is not marked
    indexer.index([record("a")])
    index_marks = texts(marks)
    assert len(index_marks) == 2
    assert TO_GRAPH_RAG in index_marks[0] and "index" in index_marks[0]
    assert TO_BASE in index_marks[1] and "resolve_entities" in index_marks[1]
    marks.clear()
    indexer.delete(ids=["a"])
    assert len(texts(marks)) == 2 and all(TO_GRAPH_RAG in t for t in texts(marks))
    marks.clear()
    indexer.delete(ids=["a"], cascade=False)
    assert len(texts(marks)) == 1
    marks.clear()
    indexer._create_text_nodes([])
    indexer._insert_nodes([])
    assert texts(marks) == []


def test_deprecation_marks_name_the_versions(recorder, marks):
    LlamaIndexKGIndexer(PlainKGStore()).index([])
    for text in texts(marks):
        assert "0.1.7" in text and "0.2.0" in text


def test_base_contract_keeps_cascade_delete_abstract():
    class OnlyIndexAndDelete(BaseKGIndexer):
        def index(self, elements, **kwargs):
            pass

        def delete(self, **kwargs):
            pass

    with pytest.raises(TypeError, match="cascade_delete"):
        OnlyIndexAndDelete()
