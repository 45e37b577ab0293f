"""How both indexers open their index: the keyword options in order, the default extractors and
embed_kg_nodes."""

import pytest
from indexer_fakes import Neo4jKGStore, Neo4jRAGStore, PlainKGStore, PlainRAGStore, recorder  # noqa: F401

from orvant.indexer.graph import LlamaIndexGraphRAGIndexer
from orvant.indexer.knowledge_graph import LlamaIndexKGIndexer
from orvant.platform.graph import DynamicLLMPathExtractor, ImplicitPathExtractor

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
