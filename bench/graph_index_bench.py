"""Graph-RAG indexing: 100,000 chunk nodes, 1,000 per document, through LlamaIndexGraphRAGIndexer
into the SQLite property-graph store with a fake extractor (two entities and one relation per
chunk), against a plain-Python transcription with the sqlite3 module writing the same tables the
same way (same statements, one transaction per document). Each side runs in a child process of
its own, so its peak memory is its own.

    ORVANT_BUILD_DIR=build /usr/bin/python3 bench/graph_index_bench.py [chunks]
"""

import json
import os
import random
import resource
import sqlite3
import subprocess
import sys
import tempfile
import time
import uuid

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [os.path.join(os.environ.get("ORVANT_BUILD_DIR", os.path.join(ROOT, "build")), "python"), ROOT]

PER_DOCUMENT = 1000
WORDS = ["Retrieval", "Ingestion", "Chunk", "Table", "Heading", "Paris", "Berlin", "report", "quarter",
         "revenue", "the", "of", "and", "grows", "falls", "Überschrift", "数据"]


def records(n):
    rng = random.Random(11)
    out = []
    for i in range(n):
        text = " ".join(rng.choice(WORDS) for _ in range(45))
        out.append({"text": text, "structure": "paragraph", "metadata": {
            "source": "report.pdf", "source_type": "pdf", "loaded_datetime": "2024-05-06 07:08:09",
            "page_number": i // 4 + 1, "chunk_id": f"chunk-{i}", "previous_chunk": f"chunk-{i - 1}" if i else None,
            "next_chunk": f"chunk-{i + 1}"}})
    return out


def found_in(text):
    """What the fake extractor finds in a text: two entity names and one relation between them."""
    words = text.split()
    return words[0], words[1] + "-" + words[2], words[3]


def ours(recs, path):
    from orvant.indexer.graph import LlamaIndexGraphRAGIndexer
    from orvant.model import Element
    from orvant.platform.graph import KG_NODES_KEY, KG_RELATIONS_KEY, EntityNode, Relation, SQLitePropertyGraphStore

    class FakeExtractor:
        def __call__(self, nodes, **kwargs):
            for node in nodes:
                head, tail, relation = found_in(node.text)
                node.metadata[KG_NODES_KEY] = [EntityNode(name=head), EntityNode(name=tail)]
                node.metadata[KG_RELATIONS_KEY] = [Relation(label=relation, source_id=head, target_id=tail)]
            return nodes

    indexer = LlamaIndexGraphRAGIndexer(SQLitePropertyGraphStore(path), kg_extractors=[FakeExtractor()])
    for start in range(0, len(recs), PER_DOCUMENT):
        indexer.index(Element.from_list_dict(recs[start:start + PER_DOCUMENT]), document_id=f"doc-{start}")


SCHEMA = """
CREATE TABLE IF NOT EXISTS chunks (
    seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, text TEXT NOT NULL, document_id TEXT,
    properties TEXT NOT NULL, embedding BLOB);
CREATE INDEX IF NOT EXISTS chunks_by_document ON chunks(document_id);
CREATE TABLE IF NOT EXISTS entities (
    seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, label TEXT NOT NULL, properties TEXT NOT NULL,
    embedding BLOB);
CREATE TABLE IF NOT EXISTS mentions (
    entity INTEGER NOT NULL, chunk INTEGER NOT NULL, PRIMARY KEY (entity, chunk)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS mentions_by_chunk ON mentions(chunk);
CREATE TABLE IF NOT EXISTS relations (
    source_id TEXT NOT NULL, label TEXT NOT NULL, target_id TEXT NOT NULL, chunk INTEGER NOT NULL,
    properties TEXT NOT NULL, PRIMARY KEY (source_id, label, target_id, chunk)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS relations_by_chunk ON relations(chunk);
CREATE INDEX IF NOT EXISTS relations_by_target ON relations(target_id);
"""


def peer(recs, path):
    db = sqlite3.connect(path, isolation_level=None)
    db.execute("PRAGMA journal_mode=WAL")
    db.execute("PRAGMA synchronous=NORMAL")
    db.execute("PRAGMA cache_size=-65536")
    db.execute("PRAGMA temp_store=MEMORY")
    db.executescript(SCHEMA)
    for start in range(0, len(recs), PER_DOCUMENT):
        doc = f"doc-{start}"
        nodes = [{"id": str(uuid.uuid4()), "text": r["text"], "metadata": {}} for r in recs[start:start + PER_DOCUMENT]]
        chunks, entities, mentions, relations = [], [], [], []
        for node in nodes:
            head, tail, relation = found_in(node["text"])
            chunks.append((node["id"], node["text"], doc, json.dumps(node["metadata"], ensure_ascii=False), None))
            entities += [(head, "entity", "{}", None), (tail, "entity", "{}", None)]
            mentions += [(head, node["id"]), (tail, node["id"])]
            relations.append((head, relation, tail, node["id"], "{}"))
        db.execute("BEGIN IMMEDIATE")
        for c in chunks:
            db.execute("SELECT 1 FROM chunks WHERE id = ?", (c[0],)).fetchall()
        db.executemany("INSERT INTO chunks (id, text, document_id, properties, embedding) VALUES (?, ?, ?, ?, ?) "
                       "ON CONFLICT(id) DO UPDATE SET text = excluded.text, document_id = excluded.document_id, "
                       "properties = excluded.properties, embedding = excluded.embedding", chunks)
        db.executemany("INSERT INTO entities (id, label, properties, embedding) VALUES (?, ?, ?, ?) "
                       "ON CONFLICT(id) DO UPDATE SET label = excluded.label, properties = excluded.properties, "
                       "embedding = coalesce(excluded.embedding, entities.embedding) "
                       "WHERE label IS NOT excluded.label OR properties IS NOT excluded.properties "
                       "OR excluded.embedding IS NOT NULL", entities)
        db.executemany("INSERT OR IGNORE INTO mentions (entity, chunk) SELECT e.seq, c.seq "
                       "FROM entities e, chunks c WHERE e.id = ? AND c.id = ?", mentions)
        db.executemany("INSERT INTO relations (source_id, label, target_id, chunk, properties) "
                       "VALUES (?, ?, ?, coalesce((SELECT seq FROM chunks WHERE id = ?), 0), ?) "
                       "ON CONFLICT(source_id, label, target_id, chunk) "
                       "DO UPDATE SET properties = excluded.properties WHERE properties IS NOT excluded.properties",
                       relations)
        db.execute("COMMIT")
    db.close()


def counts(path):
    db = sqlite3.connect(path)
    out = [db.execute(f"SELECT count(*) FROM {t}").fetchone()[0] for t in ("chunks", "entities", "mentions", "relations")]
    db.close()
    return out


def child(side, n, path):
    recs = records(n)
    base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    t = time.perf_counter()
    (ours if side == "ours" else peer)(recs, path)
    dt = time.perf_counter() - t
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(json.dumps({"seconds": dt, "peak_mib": peak / 1024, "growth_mib": (peak - base) / 1024}))


def main():
    if len(sys.argv) > 1 and sys.argv[1] in ("ours", "peer"):
        child(sys.argv[1], int(sys.argv[2]), sys.argv[3])
        return
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
    results = {}
    with tempfile.TemporaryDirectory(dir="/tmp") as folder:
        for side in ("peer", "ours"):
            path = os.path.join(folder, f"{side}.db")
            out = subprocess.run([sys.executable, __file__, side, str(n), path], check=True, capture_output=True,
                                 text=True).stdout
            results[side] = (json.loads(out.strip().splitlines()[-1]), counts(path))
    (p, p_counts), (o, o_counts) = results["peer"], results["ours"]
    assert p_counts == o_counts, f"the two stores differ: {p_counts} vs {o_counts}"
    print(f"{n} chunk nodes, {PER_DOCUMENT} per document; rows (chunks, entities, mentions, relations): {o_counts}")
    print(f"python sqlite3 transcription: {p['seconds']:.2f} s, peak {p['peak_mib']:.0f} MiB "
          f"(+{p['growth_mib']:.0f} MiB while indexing)")
    print(f"orvant indexer + SQLite store: {o['seconds']:.2f} s, peak {o['peak_mib']:.0f} MiB "
          f"(+{o['growth_mib']:.0f} MiB while indexing)")
    print(f"time ratio (python / orvant): {p['seconds'] / o['seconds']:.2f}x; "
          f"peak memory ratio (python / orvant): {p['peak_mib'] / o['peak_mib']:.2f}x")


if __name__ == "__main__":
    main()
