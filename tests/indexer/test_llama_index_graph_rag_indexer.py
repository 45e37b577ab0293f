import logging
import uuid

import pytest
from indexer_fakes import Neo4jRAGStore, PlainRAGStore, record, recorder  # noqa: F401

from orvant.indexer.graph import LlamaIndexGraphRAGIndexer
from orvant.model import Element
from orvant.platform.graph import MetadataMode, SQLitePropertyGraphStore

LOGGER = "orvant.indexer.graph.llama_index_graph_rag_indexer"
DECLARED = ["source", "source_type", "loaded_datetime"]


def is_uuid4(text):
    return isinstance(text, str) and len(text) == 36 and uuid.UUID(text).version == 4 and str(uuid.UUID(text)) == text


def elements(*records):
    return Element.from_list_dict(list(records))


def lines(caplog):
    return [(r.levelno, r.getMessage()) for r in caplog.records if r.name == LOGGER]


@pytest.fixture
def log(caplog):
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    return caplog


# store, options, records -> expected metadata keys of each node (None: empty metadata)
NODE_CASES = [
    ("neo4j", {}, [record("a", page_number=1, chunk_id="c1")],
     [["structure", "document_id"] + DECLARED + ["page_number", "chunk_id"]]),
    ("neo4j", {"include_metadata": False}, [record("a", page_number=1)], [None]),
    ("neo4j", {"include_metadata": 0}, [record("a")], [None]),
    ("plain", {"include_metadata": True}, [record("a", page_number=1)], [None]),
    ("sqlite", {}, [record("a", page_number=1), record("b")], [None, None]),
    # an extra "structure" key overwrites the element's structure in place (first position)
    ("neo4j", {"document_id": "D"}, [record("a", structure="title", structure_note=1, structure_=2)],
     [["structure", "document_id"] + DECLARED + ["structure_note", "structure_"]]),
]


def make_store(kind, tmp_path):
    return {"neo4j": Neo4jRAGStore, "plain": PlainRAGStore}[kind]() if kind != "sqlite" else \
        SQLitePropertyGraphStore(str(tmp_path / "g.db"))


@pytest.mark.parametrize("kind, options, records, expected", NODE_CASES)
def test_node_metadata(recorder, tmp_path, kind, options, records, expected):
    indexer = LlamaIndexGraphRAGIndexer(make_store(kind, tmp_path))
    assert indexer.index(elements(*records), **options) is None
    nodes = recorder.inserted[-1]
    assert [n.text for n in nodes] == [r["text"] for r in records]
    for node, rec, keys in zip(nodes, records, expected):
        assert node.metadata_mode == MetadataMode.EMBED
        if keys is None:
            assert node.metadata == {}
            continue
        assert list(node.metadata) == keys
        assert node.metadata["structure"] == rec["structure"]
        assert node.metadata["document_id"] == node.ref_doc_id
        for k, v in rec["metadata"].items():
            assert node.metadata[k] == v


def test_metadata_keys_named_like_node_fields_overwrite_in_place(recorder):
    rec = record("a", structure="title", document_id="from-chunker")
    rec["metadata"] = {"structure": "extra-structure", **rec["metadata"]}
    LlamaIndexGraphRAGIndexer(Neo4jRAGStore()).index(elements(rec), document_id="D")
    (node,) = recorder.inserted[-1]
    assert list(node.metadata)[:2] == ["structure", "document_id"]
    assert node.metadata["structure"] == "extra-structure"
    assert node.metadata["document_id"] == "from-chunker"
    assert node.ref_doc_id == "D"  # the call's document, which delete(document_id="D") removes


@pytest.mark.parametrize("chunk_id, count, same_id", [
    ("chunk-7", 1, "chunk-7"),
    ("", 2, None),
    (None, 3, None),
])
def test_node_ids(recorder, chunk_id, count, same_id):
    indexer = LlamaIndexGraphRAGIndexer(PlainRAGStore())
    indexer.index(elements(*[record(f"t{i}") for i in range(count)]), chunk_id=chunk_id)
    ids = [n.id_ for n in recorder.inserted[-1]]
    if same_id:
        assert ids == [same_id]
    else:
        assert all(is_uuid4(i) for i in ids) and len(set(ids)) == count


def test_a_chunk_id_for_several_elements_is_refused_before_anything_is_inserted(recorder, log):
    indexer = LlamaIndexGraphRAGIndexer(PlainRAGStore())
    with pytest.raises(ValueError, match="chunk_id") as e:
        indexer.index(elements(record("a"), record("b")), chunk_id="same")
    assert recorder.inserted == []
    assert lines(log) == [(logging.ERROR, f"Error during indexing: {e.value}")]


@pytest.mark.parametrize("store_class", [PlainRAGStore, Neo4jRAGStore])
def test_one_fresh_document_id_per_call(recorder, log, store_class):
    indexer = LlamaIndexGraphRAGIndexer(store_class())
    indexer.index(elements(record("a"), record("b"), record("c")))
    indexer.index(elements(record("d")))
    first = {n.ref_doc_id for n in recorder.inserted[0]}
    second = {n.ref_doc_id for n in recorder.inserted[1]}
    assert len(first) == 1 and len(second) == 1 and first != second
    (a,), (b,) = first, second
    assert is_uuid4(a) and is_uuid4(b)
    assert lines(log) == [
        (logging.INFO, f"Indexing 3 nodes under the new document id {a}"),
        (logging.INFO, f"Indexing 1 nodes under the new document id {b}"),
    ]
    if store_class is Neo4jRAGStore:
        assert all(n.metadata["document_id"] == a for n in recorder.inserted[0])


def test_a_given_document_id_names_every_node_and_is_not_logged(recorder, log):
    LlamaIndexGraphRAGIndexer(Neo4jRAGStore()).index(elements(record("a"), record("b")), document_id="doc-1")
    assert [(n.ref_doc_id, n.metadata["document_id"]) for n in recorder.inserted[-1]] == [("doc-1", "doc-1")] * 2
    assert lines(log) == []


def test_an_empty_list_still_inserts_and_resolves(recorder, log):
    resolved = []

    class Spy(LlamaIndexGraphRAGIndexer):
        def resolve_entities(self):
            resolved.append(True)

    assert Spy(PlainRAGStore()).index([]) is None
    assert recorder.inserted == [[]] and resolved == [True]
    assert lines(log) == []


def test_failures_are_logged_and_the_same_exception_raised(recorder, log):
    indexer = LlamaIndexGraphRAGIndexer(PlainRAGStore())
    # an option of another stage
    with pytest.raises(TypeError) as e:
        indexer.index(elements(record("a")), file_id="F")
    assert "file_id" in str(e.value) and recorder.inserted == []
    assert lines(log) == [(logging.ERROR, f"Error during indexing: {e.value}")]
    log.clear()
    # elements that are not Element objects
    with pytest.raises(AttributeError) as e:
        indexer.index([record("a")])
    assert lines(log) == [(logging.ERROR, f"Error during indexing: {e.value}")]
    log.clear()
    # the index refuses the nodes: logged twice, innermost first
    boom = RuntimeError("graph full")
    recorder.fail_insert = boom
    with pytest.raises(RuntimeError) as e:
        indexer.index(elements(record("a")), document_id="d")
    assert e.value is boom
    assert lines(log) == [(logging.ERROR, "Failed to insert nodes: graph full"),
                          (logging.ERROR, "Error during indexing: graph full")]


@pytest.mark.parametrize("options", [{}, {"document_id": None}, {"document_id": ""}, {"cascade": False}])
def test_delete_needs_a_document_id(log, recorder, options):
    store = PlainRAGStore()
    with pytest.raises(ValueError) as e:
        LlamaIndexGraphRAGIndexer(store).delete(**options)
    assert str(e.value) == "document_id is required for deletion"
    assert store.calls == [] and lines(log) == []


def test_delete_passes_every_option_to_the_store(recorder, log):
    store = PlainRAGStore()
    assert LlamaIndexGraphRAGIndexer(store).delete(document_id="d1", cascade=False, batch=3) is None
    assert store.calls == [("delete_by_document_id", (), {"document_id": "d1", "cascade": False, "batch": 3})]
    assert recorder.deleted == []
    boom = OSError("store gone")
    store.fail = boom
    with pytest.raises(OSError) as e:
        LlamaIndexGraphRAGIndexer(store).delete(document_id="d2")
    assert e.value is boom
    assert lines(log) == [(logging.ERROR, "Error during deletion: store gone")]
