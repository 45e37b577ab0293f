import base64
import json

import pytest
from standin_services import service  # noqa: F401  (fixture)

from orvant.platform.graph import (
    KG_NODES_KEY,
    KG_RELATIONS_KEY,
    EntityNode,
    GraphStoreError,
    LlamaIndexGraphRAGDataStore,
    LlamaIndexGraphStore,
    LlamaIndexNeo4jGraphRAGDataStore,
    LlamaIndexNeo4jGraphStore,
    Neo4jPropertyGraphStore,
    PropertyGraphIndex,
    Relation,
    TextNode,
)

PASSWORD = "s3cret-Pa55word"
# Values that must travel only as parameters: each would change a statement spliced into it.
HOSTILE = "x'}) DETACH DELETE n //"


def ok(results=()):
    return 200, {"results": [{"columns": [], "data": [{"row": r} for r in rows]} for rows in results], "errors": []}


def answer(service, database, reply):
    """Answers the Cypher endpoint of `database` with reply(statements)."""
    service.routes[f"/db/{database}/tx/commit"] = lambda request: reply(json.loads(request.body)["statements"])


def statements(service):
    return [s for r in service.requests for s in json.loads(r.body)["statements"]]


def every_value(value):
    if isinstance(value, dict):
        for k, v in value.items():
            yield k
            yield from every_value(v)
    elif isinstance(value, list):
        for v in value:
            yield from every_value(v)
    else:
        yield value


@pytest.mark.parametrize("cls, marks", [
    (LlamaIndexNeo4jGraphRAGDataStore, (LlamaIndexGraphRAGDataStore, LlamaIndexGraphStore)),
    (LlamaIndexNeo4jGraphStore, (LlamaIndexGraphStore, LlamaIndexGraphRAGDataStore)),
])
def test_marked_classes(service, cls, marks):
    store = cls(url=service.url, username="neo", password=PASSWORD, database="graph db")
    assert all(isinstance(store, m) for m in marks)
    assert not isinstance(store, LlamaIndexNeo4jGraphStore if cls is LlamaIndexNeo4jGraphRAGDataStore
                          else LlamaIndexNeo4jGraphRAGDataStore)
    assert PASSWORD not in repr(store) and PASSWORD not in str(vars(store))


def test_writes_and_deletions_are_parameterised_statements(service):
    answer(service, "graph%20db", lambda sent: ok([[]] * len(sent)))
    store = Neo4jPropertyGraphStore(url=service.url + "/", username="neo", password=PASSWORD, database="graph db")
    node = TextNode(id_=HOSTILE + "id", text=HOSTILE + "text", ref_doc_id=HOSTILE + "doc",
                    metadata={HOSTILE + "key": HOSTILE + "value", "position": [{"page": 1}], "n": 3})
    node.metadata[KG_NODES_KEY] = [EntityNode(name=HOSTILE + "entity", label=HOSTILE + "label")]
    node.metadata[KG_RELATIONS_KEY] = [Relation(label=HOSTILE + "rel", source_id=HOSTILE + "entity",
                                                target_id=HOSTILE + "id")]
    PropertyGraphIndex(store, kg_extractors=[]).insert_nodes([node])
    store.delete_by_document_id(HOSTILE + "doc")
    store.cascade_delete([HOSTILE + "id"])
    store.delete([HOSTILE + "id"])

    for method, path, headers, _ in service.requests:
        assert (method, path) == ("POST", "/db/graph%20db/tx/commit")
        assert headers["Authorization"] == "Basic " + base64.b64encode(f"neo:{PASSWORD}".encode()).decode()
    sent = statements(service)
    assert len(sent) > 6
    for s in sent:
        assert HOSTILE not in s["statement"] and "x'" not in s["statement"]
    params = [v for s in sent for v in every_value(s["parameters"])]
    for suffix in ("id", "text", "doc", "key", "value", "entity", "label", "rel"):
        assert HOSTILE + suffix in params
    # Neo4j keeps scalars and lists of scalars; a list of maps travels as JSON text
    rows = next(s["parameters"]["rows"] for s in sent if "Chunk {id: row.id}" in s["statement"])
    assert rows[0]["properties"]["position"] == json.dumps([{"page": 1}], separators=(", ", ": "))
    assert rows[0]["properties"]["n"] == 3 and rows[0]["document_id"] == HOSTILE + "doc"


def test_reads_come_from_the_rows(service):
    rows = {
        "Chunk": [["c1", "text one", "d1", {"id": "c1", "text": "text one", "document_id": "d1", "page": 2}, None]],
        "__Entity__": [["Alice", "person", {"id": "Alice", "name": "Alice", "label": "person", "age": 30}, [0.5]]],
        "RELATION": [["Alice", "knows", "Bob", "c1", {"label": "knows", "source_chunk": "c1", "w": 1}]],
    }
    answer(service, "neo4j", lambda sent: ok([next(v for k, v in rows.items() if k in sent[0]["statement"])]))
    store = Neo4jPropertyGraphStore(url=service.url, password=PASSWORD)
    chunk, entity = store.get()
    assert (chunk.id_, chunk.text, chunk.ref_doc_id, chunk.metadata) == ("c1", "text one", "d1",
                                                                         {"document_id": "d1", "page": 2})
    assert (entity.id, entity.label, entity.properties, entity.embedding) == ("Alice", "person", {"age": 30}, [0.5])
    (rel,) = store.get_relations()
    assert (rel.source_id, rel.label, rel.target_id, rel.properties) == ("Alice", "knows", "Bob",
                                                                        {"w": 1, "triplet_source_id": "c1"})


@pytest.mark.parametrize("status, reply, message", [
    (200, {"results": [], "errors": [{"code": "Neo.ClientError.Security.Unauthorized", "message": "bad login"}]},
     "Unauthorized: bad login"),
    (500, b"upstream broke", "500: upstream broke"),
    (200, b"not json", "not a JSON object"),
])
def test_refusals_are_errors_without_the_password(service, status, reply, message):
    answer(service, "neo4j", lambda sent: (status, reply))
    store = Neo4jPropertyGraphStore(url=service.url, password=PASSWORD)
    with pytest.raises(GraphStoreError, match=message) as e:
        store.delete(["a"])
    assert PASSWORD not in str(e.value)


def test_an_unreachable_database_is_an_error(service):
    url = service.url
    service.close()
    with pytest.raises(GraphStoreError, match="could not be reached"):
        Neo4jPropertyGraphStore(url=url, password=PASSWORD, timeout=5).cascade_delete(["a"])
