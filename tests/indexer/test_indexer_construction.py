"""How both indexers open their index: the keyword options in order, the default extractors and
embed_kg_nodes, and the options that our own index takes reaching it."""

import pytest
from indexer_fakes import Neo4jKGStore, Neo4jRAGStore, PlainKGStore, PlainRAGStore, record, recorder  # noqa: F401

from orvant.indexer.graph import LlamaIndexGraphRAGIndexer
from orvant.indexer.knowledge_graph import LlamaIndexKGIndexer
from orvant.model import Element
from orvant.platform.graph import (
    DynamicLLMPathExtractor,
    EntityNode,
    ImplicitPathExtractor,
    PropertyGraphIndex,
    SQLitePropertyGraphStore,
    TextNode,
)

INDEXERS = [(LlamaIndexGraphRAGIndexer, PlainRAGStore), (LlamaIndexKGIndexer, PlainKGStore)]
OPTION_ORDER = ["llm", "kg_extractors", "embed_model", "embed_kg_nodes", "property_graph_store", "vector_store"]


class Custom:
    def __call__(self, nodes, **kwargs):
        return nodes


@pytest.mark.parametrize("indexer_class, store_class", INDEXERS)
@pytest.mark.parametrize("extractors, embed, extra, defaults, embed_kg_nodes", [
    (None, None, {}, True, False),
    ([], "embedder", {}, True, True),
    ("custom", None, {"show_progress": True, "use_async": False}, False, False),
    ("custom", 0, {}, False, True),  # any embedding model, even a falsy one, is embedded with
])
def test_index_options(recorder, indexer_class, store_class, extractors, embed, extra, defaults, embed_kg_nodes):
    llm, vector_store, store = object(), object(), store_class()
    given = [Custom()] if extractors == "custom" else extractors
    indexer = indexer_class(store, llm, given, embed, vector_store, **extra)
    opened = recorder.opened[-1]
    assert [k for k, _ in opened] == OPTION_ORDER + list(extra)
    options = dict(opened)
    assert options["llm"] is llm and options["embed_model"] is embed and options["vector_store"] is vector_store
    assert options["property_graph_store"] is store and indexer._graph_store is store
    assert options["embed_kg_nodes"] is embed_kg_nodes
    for k, v in extra.items():
        assert options[k] is v
    found = options["kg_extractors"]
    if defaults:
        assert [type(x) for x in found] == [ImplicitPathExtractor, DynamicLLMPathExtractor]
        assert found[1].llm is llm
    else:
        assert found is given


@pytest.mark.parametrize("indexer_class, store_class", INDEXERS)
def test_default_extractors_are_made_for_each_indexer(recorder, indexer_class, store_class):
    indexer_class(store_class())
    indexer_class(store_class())
    first, second = (recorder.options(i)["kg_extractors"] for i in (0, 1))
    assert first is not second and all(a is not b for a, b in zip(first, second))


@pytest.mark.parametrize("indexer_class, store_class", INDEXERS)
@pytest.mark.parametrize("repeated", ["llm", "embed_kg_nodes", "property_graph_store"])
def test_a_repeated_option_fails_before_the_index_opens(recorder, indexer_class, store_class, repeated):
    with pytest.raises(TypeError, match=repeated):
        indexer_class(store_class(), **{repeated: None})
    assert recorder.opened == []


@pytest.mark.parametrize("indexer_class, store_class", INDEXERS)
def test_an_index_that_cannot_open_leaves_no_fields(recorder, indexer_class, store_class):
    boom = RuntimeError("store unreachable")
    recorder.fail_open = boom
    indexer = indexer_class.__new__(indexer_class)
    with pytest.raises(RuntimeError) as e:
        indexer.__init__(store_class())
    assert e.value is boom
    assert not hasattr(indexer, "_index") and not hasattr(indexer, "_graph_store")


class Entities:
    """An extractor that links every node to the entity named by its text."""

    def __call__(self, nodes, **kwargs):
        for n in nodes:
            n.metadata.setdefault("kg_nodes", []).append(EntityNode(name=n.text, label="word"))
        return nodes


@pytest.mark.parametrize("indexer_class, elements", [
    (LlamaIndexGraphRAGIndexer, lambda: Element.from_list_dict([record("Ada", chunk_id="c1")])),
    (LlamaIndexKGIndexer, lambda: [record("Ada", chunk_id="c1")]),  # takes records, not elements
])
@pytest.mark.parametrize("extra", [
    {"show_progress": True},
    {"use_async": True},
    {"show_progress": False, "use_async": False},
])
def test_index_options_reach_the_real_index(tmp_path, recwarn, indexer_class, elements, extra):
    store = SQLitePropertyGraphStore(tmp_path / "g.db")
    indexer = indexer_class(store, None, [Entities()], **extra)
    assert isinstance(indexer._index, PropertyGraphIndex)
    indexer.index(elements())
    assert {n.text for n in store.get() if isinstance(n, TextNode)} == {"Ada"}
    assert {n.id for n in store.get() if isinstance(n, EntityNode)} == {"Ada"}


@pytest.mark.parametrize("indexer_class", [LlamaIndexGraphRAGIndexer, LlamaIndexKGIndexer])
def test_an_option_the_real_index_does_not_take_is_refused(tmp_path, indexer_class):
    with pytest.raises(TypeError, match="progress_bar"):
        indexer_class(SQLitePropertyGraphStore(tmp_path / "g.db"), progress_bar=True)
