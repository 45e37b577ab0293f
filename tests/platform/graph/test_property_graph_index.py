import json
import logging

import pytest
from standin_services import service  # noqa: F401  (fixture)

from orvant.indexer.graph import LlamaIndexGraphRAGIndexer
from orvant.model import Element
from orvant.platform.graph import (
    CompletionResponse,
    DynamicLLMPathExtractor,
    EntityNode,
    ImplicitPathExtractor,
    MetadataMode,
    OpenAIChatLLM,
    PropertyGraphIndex,
    SQLitePropertyGraphStore,
    TextNode,
)

KEY = "sk-test-9f8e7d6c5b4a"


class ScriptedLLM:
    """Answers each prompt with the next scripted answer and keeps the prompts."""

    def __init__(self, *answers):
        self.answers = list(answers)
        self.prompts = []

    def complete(self, prompt):
        self.prompts.append(prompt)
        return self.answers.pop(0)


def triplets(*items):
    return json.dumps([{"head": h, "relation": r, "tail": t} for h, r, t in items])


def stored(store):
    return ({n.id for n in store.get() if isinstance(n, EntityNode)},
            {(r.source_id, r.label, r.target_id) for r in store.get_relations()})


@pytest.mark.parametrize("answer", [
    triplets(("Ada", "wrote", "Notes")),
    CompletionResponse("Sure! " + triplets(("Ada", "wrote", "Notes")) + " Hope that helps."),
    "(Ada, wrote, Notes)",
])
def test_the_llm_extractor_reads_the_answer(answer):
    store = SQLitePropertyGraphStore()
    llm = ScriptedLLM(answer)
    PropertyGraphIndex(store, llm=llm).insert_nodes([TextNode(id_="n", text="Ada wrote the Notes.")])
    assert "Ada wrote the Notes." in llm.prompts[0]
    assert stored(store) == ({"Ada", "Notes"}, {("Ada", "wrote", "Notes")})


def test_the_llm_extractor_keeps_to_its_limits():
    llm = ScriptedLLM(triplets(*[(f"E{i}", "r", f"F{i}") for i in range(8)]))
    extractor = DynamicLLMPathExtractor(llm=llm, max_triplets_per_chunk=3, allowed_entity_types=["PERSON", "PLACE"],
                                        allowed_relation_types=["BORN_IN"])
    (node,) = extractor([TextNode(text="t")])
    assert len(node.metadata["kg_relations"]) == 3
    assert "PERSON, PLACE" in llm.prompts[0] and "BORN_IN" in llm.prompts[0] and "3" in llm.prompts[0]


def test_embeddings_of_nodes_and_entities():
    class Embedder:
        def __init__(self):
            self.seen = []

        def get_text_embedding_batch(self, texts):
            self.seen.append(list(texts))
            return [[float(len(t)), 1.0] for t in texts]

    for embed_kg_nodes in (True, False):
        store, embedder = SQLitePropertyGraphStore(), Embedder()
        index = PropertyGraphIndex(store, llm=ScriptedLLM(triplets(("Ada", "met", "Bob"))), embed_model=embedder,
                                   embed_kg_nodes=embed_kg_nodes)
        index.insert_nodes([TextNode(id_="n", text="Ada met Bob", metadata={"page": 1})])
        assert embedder.seen[0] == ["page: 1\n\nAda met Bob"]
        got = {n.id_ if isinstance(n, TextNode) else n.id: n.embedding for n in store.get()}
        assert got["n"] == [float(len("page: 1\n\nAda met Bob")), 1.0]
        assert got["Ada"] == ([3.0, 1.0] if embed_kg_nodes else None)


def test_a_vector_store_follows_the_index():
    class Vectors:
        def __init__(self):
            self.calls = []

        def add(self, nodes):
            self.calls.append(("add", [n.id_ for n in nodes]))

        def delete_nodes(self, ids):
            self.calls.append(("delete_nodes", ids))

    vectors = Vectors()
    index = PropertyGraphIndex.from_existing(property_graph_store=SQLitePropertyGraphStore(), kg_extractors=[],
                                             vector_store=vectors)
    index.insert_nodes([TextNode(id_="a", text="x")])
    index.delete_nodes(["a"])
    assert vectors.calls == [("add", ["a"]), ("delete_nodes", ["a"])]
    assert index.property_graph_store.get() == []


@pytest.mark.parametrize("options, progress_lines", [
    ({}, 0),
    ({"use_async": True}, 0),
    ({"use_async": False, "show_progress": False}, 0),
    ({"show_progress": True}, 3),  # two extractors and the write; no embedding model
    ({"show_progress": True, "use_async": True}, 3),
])
def test_index_options_open_an_index_that_inserts(caplog, options, progress_lines):
    class Tag:
        def __call__(self, nodes):
            for n in nodes:
                n.metadata["tagged"] = "yes"
            return nodes

    store = SQLitePropertyGraphStore()
    index = PropertyGraphIndex.from_existing(property_graph_store=store, kg_extractors=[ImplicitPathExtractor(), Tag()],
                                             **options)
    with caplog.at_level(logging.INFO, logger="orvant.platform.graph"):
        index.insert_nodes([TextNode(id_="a", text="x"), TextNode(id_="b", text="y")])
    assert {n.id_: n.metadata.get("tagged") for n in store.get()} == {"a": "yes", "b": "yes"}
    lines = [r.getMessage() for r in caplog.records if r.name.startswith("orvant.platform.graph")]
    assert len(lines) == progress_lines
    assert all(line.endswith(": 2 nodes") for line in lines)


@pytest.mark.parametrize("option", ["show_progres", "nodes_per_batch", "llm_model"])
def test_unknown_index_options_are_refused(option):
    with pytest.raises(TypeError, match=option):
        PropertyGraphIndex.from_existing(property_graph_store=SQLitePropertyGraphStore(), **{option: True})


@pytest.mark.parametrize("kind, related, expected", [
    ("NEXT", "b", [("a", "NEXT", "b")]),
    ("CHILD", ["c", "d"], [("a", "CHILD", "c"), ("a", "CHILD", "d")]),
    ("SOURCE", TextNode(id_="doc", text=""), None),  # an object with node_id
    ("PARENT", None, []),
])
def test_implicit_paths_follow_node_relationships(kind, related, expected):
    class Ref:
        node_id = "doc"

    if expected is None:
        related, expected = Ref(), [("a", "SOURCE", "doc")]
    (node,) = ImplicitPathExtractor()([TextNode(id_="a", text="", relationships={kind: related})])
    got = [(r.source_id, r.label, r.target_id) for r in node.metadata.get("kg_relations", [])]
    assert got == expected


def test_node_content_by_metadata_mode():
    node = TextNode(text="body", metadata={"a": 1, "b": "two"})
    assert node.get_content(metadata_mode=MetadataMode.NONE) == "body"
    assert node.get_content(metadata_mode=MetadataMode.EMBED) == "a: 1\nb: two\n\nbody"
    assert TextNode(text="body").get_content() == "body"


@pytest.mark.parametrize("kwargs", [{"id_": 3}, {"text": None}, {"metadata": [("a", 1)]},
                                    {"metadata_mode": "embed"}, {"ref_doc_id": 7}])
def test_nodes_refuse_wrong_kinds(kwargs):
    with pytest.raises(TypeError):
        TextNode(**{"text": "t", **kwargs})


def test_embeddings_must_be_numbers():
    with pytest.raises(TypeError):
        SQLitePropertyGraphStore().upsert_nodes([TextNode(text="t", embedding=[0.5, "high"])])


def test_the_default_llm_needs_a_key(monkeypatch, caplog):
    monkeypatch.delenv("OPENAI_API_KEY", raising=False)
    store = SQLitePropertyGraphStore()
    indexer = LlamaIndexGraphRAGIndexer(store)  # made without a key: nothing is asked yet
    record = {"text": "t", "structure": "paragraph",
              "metadata": {"source": "s", "source_type": "txt", "loaded_datetime": "2024-01-01 00:00:00"}}
    with pytest.raises(ValueError, match="OPENAI_API_KEY"):
        indexer.index(Element.from_list_dict([record]))
    assert store.get() == []
    assert any(r.levelno == logging.ERROR and "OPENAI_API_KEY" in r.getMessage() for r in caplog.records)


def test_the_chat_client_talks_to_the_service(service, monkeypatch):
    answer = triplets(("Ada", "wrote", "Notes"))
    service.routes["/v1/chat/completions"] = (200, {"choices": [{"message": {"role": "assistant", "content": answer}}]})
    monkeypatch.setenv("OPENAI_API_KEY", KEY)
    llm = OpenAIChatLLM(api_base=service.url + "/v1/", model="small-model")
    assert KEY not in repr(llm)
    store = SQLitePropertyGraphStore()
    PropertyGraphIndex(store, llm=llm).insert_nodes([TextNode(id_="n", text="Ada wrote Notes")])
    assert stored(store) == ({"Ada", "Notes"}, {("Ada", "wrote", "Notes")})
    ((method, path, headers, body),) = service.requests
    body = json.loads(body)
    assert (method, path, headers["Authorization"]) == ("POST", "/v1/chat/completions", "Bearer " + KEY)
    assert body["model"] == "small-model" and body["messages"][0]["role"] == "user"
    assert "Ada wrote Notes" in body["messages"][0]["content"]


@pytest.mark.parametrize("status, reply, message", [
    (401, {"error": {"message": "Incorrect API key provided"}}, "401: Incorrect API key provided"),
    (200, {"choices": []}, "without message text"),
    (200, b"<html>", "without message text"),
])
def test_chat_service_errors_never_show_the_key(service, status, reply, message):
    service.routes["/chat/completions"] = (status, reply)
    llm = OpenAIChatLLM(api_key=KEY, api_base=service.url)
    with pytest.raises(RuntimeError, match=message) as e:
        llm.complete("hi")
    assert KEY not in str(e.value)
