import pytest

from orvant.platform.graph import (
    KG_NODES_KEY,
    KG_RELATIONS_KEY,
    EntityNode,
    GraphStoreError,
    ImplicitPathExtractor,
    PropertyGraphIndex,
    Relation,
    SQLitePropertyGraphStore,
    TextNode,
)


class Found:
    """An extractor of the caller's own: entities are the capitalised words of a node, each
    related to the next one by "then"."""

    def __call__(self, nodes, **kwargs):
        for node in nodes:
            names = [w.strip(".,") for w in node.text.split() if w[:1].isupper()]
            node.metadata.setdefault(KG_NODES_KEY, []).extend(EntityNode(name=n, label="word") for n in names)
            node.metadata.setdefault(KG_RELATIONS_KEY, []).extend(
                Relation(label="then", source_id=a, target_id=b) for a, b in zip(names, names[1:]))
        return nodes


def graph(store):
    """The store's content as plain sets: chunk ids, entity ids, relations (source, label, target)."""
    nodes = store.get()
    chunks = {n.id_ for n in nodes if isinstance(n, TextNode)}
    entities = {n.id for n in nodes if isinstance(n, EntityNode)}
    relations = {(r.source_id, r.label, r.target_id) for r in store.get_relations()}
    return chunks, entities, relations


def fill(store):
    index = PropertyGraphIndex.from_existing(property_graph_store=store, kg_extractors=[ImplicitPathExtractor(), Found()])
    index.insert_nodes([
        TextNode(id_="c1", text="Alice met Bob.", ref_doc_id="A", relationships={"NEXT": "c2"}),
        TextNode(id_="c2", text="Bob saw Carol.", ref_doc_id="A"),
    ])
    index.insert_nodes([TextNode(id_="c3", text="Carol called Dave.", metadata={"document_id": "B"})])
    return index


@pytest.fixture
def store(tmp_path):
    s = SQLitePropertyGraphStore(tmp_path / "graph.db")
    yield s
    s.close()


def test_insert_writes_chunks_entities_and_relations(store):
    fill(store)
    chunks, entities, relations = graph(store)
    assert chunks == {"c1", "c2", "c3"}
    assert entities == {"Alice", "Bob", "Carol", "Dave"}
    assert relations == {("c1", "NEXT", "c2"), ("Alice", "then", "Bob"), ("Bob", "then", "Carol"),
                         ("Carol", "then", "Dave")}
    assert sorted(store.get_document_node_ids("A")) == ["c1", "c2"]
    assert store.get_document_node_ids("B") == ["c3"]
    # what extractors found is taken out of the stored metadata
    assert [n.metadata for n in store.get(["c1", "c3"])] == [{}, {"document_id": "B"}]
    found_in = {(r.source_id, r.target_id): r.properties.get("triplet_source_id") for r in store.get_relations()}
    assert found_in[("Alice", "Bob")] == "c1" and found_in[("Carol", "Dave")] == "c3"


# deletion -> what stays (chunks, entities, relations)
DELETIONS = [
    ("by document A", lambda s: s.delete_by_document_id("A"),
     {"c3"}, {"Carol", "Dave"}, {("Carol", "then", "Dave")}),
    ("by document A, chunks only", lambda s: s.delete_by_document_id("A", cascade=False),
     {"c3"}, {"Alice", "Bob", "Carol", "Dave"},
     {("Alice", "then", "Bob"), ("Bob", "then", "Carol"), ("Carol", "then", "Dave")}),
    ("cascade c2", lambda s: s.cascade_delete(["c2"]),
     {"c1", "c3"}, {"Alice", "Bob", "Carol", "Dave"}, {("Alice", "then", "Bob"), ("Carol", "then", "Dave")}),
    ("cascade c1 and c2", lambda s: s.cascade_delete(["c1", "c2"]),
     {"c3"}, {"Carol", "Dave"}, {("Carol", "then", "Dave")}),
    ("cascade c3", lambda s: s.cascade_delete(["c3"]),
     {"c1", "c2"}, {"Alice", "Bob", "Carol"}, {("c1", "NEXT", "c2"), ("Alice", "then", "Bob"), ("Bob", "then", "Carol")}),
    ("nodes only", lambda s: s.delete(["c1", "Carol"]),
     {"c2", "c3"}, {"Alice", "Bob", "Dave"}, {("Alice", "then", "Bob")}),
    ("unknown ids", lambda s: s.cascade_delete(["nope", ""]),
     {"c1", "c2", "c3"}, {"Alice", "Bob", "Carol", "Dave"},
     {("c1", "NEXT", "c2"), ("Alice", "then", "Bob"), ("Bob", "then", "Carol"), ("Carol", "then", "Dave")}),
    ("unknown document", lambda s: s.delete_by_document_id("C"),
     {"c1", "c2", "c3"}, {"Alice", "Bob", "Carol", "Dave"},
     {("c1", "NEXT", "c2"), ("Alice", "then", "Bob"), ("Bob", "then", "Carol"), ("Carol", "then", "Dave")}),
]


@pytest.mark.parametrize("name, delete, chunks, entities, relations", DELETIONS, ids=[d[0] for d in DELETIONS])
def test_deletions(store, name, delete, chunks, entities, relations):
    fill(store)
    delete(store)
    assert graph(store) == (chunks, entities, relations)


def test_reopening_the_file_keeps_everything(tmp_path):
    path = tmp_path / "graph.db"
    first = SQLitePropertyGraphStore(path)
    fill(first)
    first.upsert_nodes([TextNode(id_="m", text="x", metadata={"z": 1, "a": [1, {"b": None}], "é": "ü"},
                                 embedding=[0.5, -1.0])])
    before = graph(first)
    first.close()
    again = SQLitePropertyGraphStore(path)
    assert graph(again) == before
    (m,) = again.get(["m"])
    assert list(m.metadata.items()) == [("z", 1), ("a", [1, {"b": None}]), ("é", "ü")]
    assert m.embedding == [0.5, -1.0]
    again.cascade_delete(["c1", "c2"])
    again.close()
    assert graph(SQLitePropertyGraphStore(path))[0] == {"c3", "m"}


def test_writing_a_chunk_again_replaces_it_and_what_was_found_in_it(store):
    index = fill(store)
    index.insert_nodes([TextNode(id_="c1", text="Erin only.", metadata={"v": 2}, ref_doc_id="A")])
    chunks, entities, relations = graph(store)
    assert entities == {"Bob", "Carol", "Dave", "Erin"}  # Alice was only in the old c1
    # the relations found in the old c1 (its NEXT link included) went with it
    assert relations == {("Bob", "then", "Carol"), ("Carol", "then", "Dave")}
    (c1,) = store.get(["c1"])
    assert (c1.text, c1.metadata) == ("Erin only.", {"v": 2})


@pytest.mark.parametrize("text", ["'); DROP TABLE chunks; --", "a\x00b", "\"quoted\" ? ?1 :name", "\ud800 lone"])
def test_texts_and_ids_are_data_never_sql(store, text):
    store.upsert_nodes([TextNode(id_=text, text=text, ref_doc_id=text, metadata={text: text})])
    (node,) = store.get([text])
    assert (node.id_, node.text, node.ref_doc_id, node.metadata) == (text, text, text, {text: text})
    store.delete_by_document_id(text)
    assert store.get() == []


def test_a_batch_that_cannot_be_written_leaves_the_store_unchanged(store):
    fill(store)
    before = graph(store)
    with pytest.raises(TypeError):
        store.upsert_nodes([TextNode(id_="ok", text="fine"), TextNode(id_="bad", text="x", metadata={"o": object()})])
    assert graph(store) == before


@pytest.mark.parametrize("document_id", ["", None, 3])
def test_delete_by_document_id_needs_a_document(store, document_id):
    with pytest.raises(ValueError):
        store.delete_by_document_id(document_id)


def test_a_closed_store_says_so_and_names_its_file(tmp_path):
    path = tmp_path / "g.db"
    s = SQLitePropertyGraphStore(path)
    s.close()
    with pytest.raises(GraphStoreError, match="closed") as info:
        s.get()
    assert str(path) in str(info.value)


def _folder(path):
    path.mkdir()


def _not_a_database(path):
    path.write_bytes(b"not a database, but long enough to have a header " * 40)


def _cut_short(path):
    whole = SQLitePropertyGraphStore(path)
    whole.upsert_nodes([TextNode(id_=f"n{i}", text="x" * 1000) for i in range(200)])
    whole.close()
    for extra in ("-wal", "-shm"):
        path.with_name(path.name + extra).unlink(missing_ok=True)
    data = path.read_bytes()
    path.write_bytes(data[:100] + b"\xff" * (len(data) - 100))


@pytest.mark.parametrize("name, make", [
    ("g.db", _folder),
    ("g.db", _not_a_database),
    ("g.db", _cut_short),
    ("no/such/folder/g.db", None),
], ids=["folder", "not-a-database", "cut-short", "folder-missing"])
def test_an_unusable_store_names_its_file(tmp_path, name, make):
    path = tmp_path / name
    if make:
        make(path)
    with pytest.raises(GraphStoreError) as info:
        store = SQLitePropertyGraphStore(path)
        store.get()
    assert str(path) in str(info.value)
