#include "platform/graph/sqlite_graph_store.h"

#include <sqlite3.h>

#include <cstring>

namespace orvant::graph {

namespace {

[[noreturn]] void fail(sqlite3* db, const std::string& what) {
    throw GraphStoreError("graph store: " + what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

// One prepared statement, kept for the life of the store and reset after each use.
struct Stmt {
    sqlite3* db = nullptr;
    sqlite3_stmt* s = nullptr;
    Stmt() = default;
    Stmt(sqlite3* d, const char* sql) : db(d) {
        if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK)
            fail(db, "cannot prepare a statement");
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    ~Stmt() { sqlite3_finalize(s); }

    Stmt& text(int i, const std::string& t) {
        sqlite3_bind_text(s, i, t.data(), static_cast<int>(t.size()), SQLITE_STATIC);
        return *this;
    }
    Stmt& text_or_null(int i, const std::string& t) {
        if (t.empty()) sqlite3_bind_null(s, i);
        else text(i, t);
        return *this;
    }
    Stmt& blob_or_null(int i, const std::vector<float>& v) {
        if (v.empty()) sqlite3_bind_null(s, i);
        else sqlite3_bind_blob(s, i, v.data(), static_cast<int>(v.size() * sizeof(float)), SQLITE_STATIC);
        return *this;
    }
    // Runs a statement that returns no rows.
    void run() {
        int rc = sqlite3_step(s);
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        if (rc != SQLITE_DONE && rc != SQLITE_ROW) fail(db, "write failed");
    }
    bool step() {
        int rc = sqlite3_step(s);
        if (rc == SQLITE_ROW) return true;
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        if (rc != SQLITE_DONE) fail(db, "read failed");
        return false;
    }
    std::string column_text(int i) const {
        const unsigned char* t = sqlite3_column_text(s, i);
        return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(s, i)))
                 : std::string();
    }
    std::vector<float> column_floats(int i) const {
        std::vector<float> out(static_cast<size_t>(sqlite3_column_bytes(s, i)) / sizeof(float));
        if (!out.empty()) std::memcpy(out.data(), sqlite3_column_blob(s, i), out.size() * sizeof(float));
        return out;
    }
};

const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS chunks (
    id TEXT PRIMARY KEY, text TEXT NOT NULL, document_id TEXT, properties TEXT NOT NULL, embedding BLOB);
CREATE INDEX IF NOT EXISTS chunks_by_document ON chunks(document_id);
CREATE TABLE IF NOT EXISTS entities (
    id TEXT PRIMARY KEY, label TEXT NOT NULL, properties TEXT NOT NULL, embedding BLOB);
CREATE TABLE IF NOT EXISTS mentions (
    entity_id TEXT NOT NULL, chunk_id TEXT NOT NULL, PRIMARY KEY (entity_id, chunk_id)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS mentions_by_chunk ON mentions(chunk_id);
CREATE TABLE IF NOT EXISTS relations (
    source_id TEXT NOT NULL, label TEXT NOT NULL, target_id TEXT NOT NULL, source_chunk TEXT NOT NULL,
    properties TEXT NOT NULL, PRIMARY KEY (source_id, label, target_id, source_chunk)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS relations_by_chunk ON relations(source_chunk);
CREATE INDEX IF NOT EXISTS relations_by_target ON relations(target_id);
CREATE TEMP TABLE IF NOT EXISTS gone_chunks (id TEXT PRIMARY KEY) WITHOUT ROWID;
CREATE TEMP TABLE IF NOT EXISTS gone_entities (id TEXT PRIMARY KEY) WITHOUT ROWID;
)sql";

}  // namespace

struct SQLiteGraphStore::Statements {
    explicit Statements(sqlite3* db)
        : begin(db, "BEGIN IMMEDIATE"),
          commit(db, "COMMIT"),
          rollback(db, "ROLLBACK"),
          chunk_exists(db, "SELECT 1 FROM chunks WHERE id = ?1"),
          upsert_chunk(db,
                       "INSERT INTO chunks (id, text, document_id, properties, embedding) VALUES (?1, ?2, ?3, ?4, ?5) "
                       "ON CONFLICT(id) DO UPDATE SET text = excluded.text, document_id = excluded.document_id, "
                       "properties = excluded.properties, embedding = excluded.embedding"),
          upsert_entity(db,
                        "INSERT INTO entities (id, label, properties, embedding) VALUES (?1, ?2, ?3, ?4) "
                        "ON CONFLICT(id) DO UPDATE SET label = excluded.label, properties = excluded.properties, "
                        "embedding = coalesce(excluded.embedding, entities.embedding)"),
          insert_mention(db, "INSERT OR IGNORE INTO mentions (entity_id, chunk_id) VALUES (?1, ?2)"),
          upsert_relation(db,
                          "INSERT INTO relations (source_id, label, target_id, source_chunk, properties) "
                          "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(source_id, label, target_id, source_chunk) "
                          "DO UPDATE SET properties = excluded.properties"),
          clear_gone_chunks(db, "DELETE FROM gone_chunks"),
          clear_gone_entities(db, "DELETE FROM gone_entities"),
          add_gone_chunk(db, "INSERT OR IGNORE INTO gone_chunks (id) VALUES (?1)"),
          add_gone_chunks_of_document(db, "INSERT OR IGNORE INTO gone_chunks (id) SELECT id FROM chunks "
                                          "WHERE document_id = ?1"),
          collect_candidates(db, "INSERT OR IGNORE INTO gone_entities (id) SELECT entity_id FROM mentions "
                                 "WHERE chunk_id IN (SELECT id FROM gone_chunks)"),
          drop_mentions_of_gone_chunks(db, "DELETE FROM mentions WHERE chunk_id IN (SELECT id FROM gone_chunks)"),
          drop_relations_found_in_gone_chunks(
              db, "DELETE FROM relations WHERE source_chunk IN (SELECT id FROM gone_chunks)"),
          keep_mentioned_entities(db, "DELETE FROM gone_entities WHERE id IN (SELECT entity_id FROM mentions)"),
          drop_gone_entities(db, "DELETE FROM entities WHERE id IN (SELECT id FROM gone_entities)"),
          drop_relations_of_gone_entities(db, "DELETE FROM relations WHERE source_id IN (SELECT id FROM gone_entities) "
                                              "OR target_id IN (SELECT id FROM gone_entities)"),
          drop_gone_chunks(db, "DELETE FROM chunks WHERE id IN (SELECT id FROM gone_chunks)"),
          drop_relations_of_gone_chunks(db, "DELETE FROM relations WHERE source_id IN (SELECT id FROM gone_chunks) "
                                            "OR target_id IN (SELECT id FROM gone_chunks)"),
          drop_entities_named_gone(db, "DELETE FROM entities WHERE id IN (SELECT id FROM gone_chunks)"),
          drop_mentions_of_entities_named_gone(
              db, "DELETE FROM mentions WHERE entity_id IN (SELECT id FROM gone_chunks)"),
          all_chunks(db, "SELECT id, text, document_id, properties, embedding FROM chunks ORDER BY rowid"),
          chunk_by_id(db, "SELECT id, text, document_id, properties, embedding FROM chunks WHERE id = ?1"),
          all_entities(db, "SELECT id, label, properties, embedding FROM entities ORDER BY rowid"),
          entity_by_id(db, "SELECT id, label, properties, embedding FROM entities WHERE id = ?1"),
          all_relations(db, "SELECT source_id, label, target_id, source_chunk, properties FROM relations "
                            "ORDER BY source_chunk, source_id, label, target_id"),
          chunk_ids_of_document(db, "SELECT id FROM chunks WHERE document_id = ?1 ORDER BY rowid") {}

    Stmt begin, commit, rollback;
    Stmt chunk_exists, upsert_chunk, upsert_entity, insert_mention, upsert_relation;
    Stmt clear_gone_chunks, clear_gone_entities, add_gone_chunk, add_gone_chunks_of_document;
    Stmt collect_candidates, drop_mentions_of_gone_chunks, drop_relations_found_in_gone_chunks;
    Stmt keep_mentioned_entities, drop_gone_entities, drop_relations_of_gone_entities;
    Stmt drop_gone_chunks, drop_relations_of_gone_chunks, drop_entities_named_gone,
        drop_mentions_of_entities_named_gone;
    Stmt all_chunks, chunk_by_id, all_entities, entity_by_id, all_relations, chunk_ids_of_document;
};

namespace {

// Runs `body` between BEGIN IMMEDIATE and COMMIT; any failure rolls the whole unit back.
template <class F>
void in_transaction(Stmt& begin, Stmt& commit, Stmt& rollback, F&& body) {
    begin.run();
    try {
        body();
        commit.run();
    } catch (...) {
        try {
            rollback.run();
        } catch (...) {
        }
        throw;
    }
}

}  // namespace

SQLiteGraphStore::SQLiteGraphStore(const std::string& path) {
    int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw GraphStoreError("cannot open graph store " + path + ": " + msg);
    }
    sqlite3_busy_timeout(db_, 10000);
    try {
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=NORMAL");
        exec(kSchema);
        st_ = std::make_unique<Statements>(db_);
    } catch (...) {
        st_.reset();
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

SQLiteGraphStore::~SQLiteGraphStore() { close(); }

void SQLiteGraphStore::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    st_.reset();
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

void SQLiteGraphStore::exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "error";
        sqlite3_free(err);
        throw GraphStoreError("graph store: " + msg);
    }
}

#define ORVANT_GRAPH_OPEN()                                       \
    std::lock_guard<std::mutex> lock(mutex_);                     \
    if (!db_) throw GraphStoreError("graph store is closed");     \
    Statements& s = *st_

void SQLiteGraphStore::cascade_locked(const std::vector<std::string>& chunk_ids, bool keep_chunks) {
    Statements& s = *st_;
    s.clear_gone_chunks.run();
    s.clear_gone_entities.run();
    for (const std::string& id : chunk_ids) s.add_gone_chunk.text(1, id).run();
    s.collect_candidates.run();
    s.drop_mentions_of_gone_chunks.run();
    s.drop_relations_found_in_gone_chunks.run();
    s.keep_mentioned_entities.run();
    s.drop_gone_entities.run();
    s.drop_relations_of_gone_entities.run();
    if (!keep_chunks) {
        s.drop_gone_chunks.run();
        s.drop_relations_of_gone_chunks.run();
    }
    s.clear_gone_chunks.run();
    s.clear_gone_entities.run();
}

void SQLiteGraphStore::delete_ids_locked(const std::vector<std::string>& ids) {
    Statements& s = *st_;
    s.clear_gone_chunks.run();
    for (const std::string& id : ids) s.add_gone_chunk.text(1, id).run();
    s.drop_mentions_of_gone_chunks.run();
    s.drop_mentions_of_entities_named_gone.run();
    s.drop_gone_chunks.run();
    s.drop_entities_named_gone.run();
    s.drop_relations_of_gone_chunks.run();
    s.clear_gone_chunks.run();
}

void SQLiteGraphStore::write(const GraphBatch& batch) {
    ORVANT_GRAPH_OPEN();
    in_transaction(s.begin, s.commit, s.rollback, [&] {
        std::vector<std::string> rewritten;
        for (const ChunkNode& c : batch.chunks) {
            s.chunk_exists.text(1, c.id);
            if (s.chunk_exists.step()) {
                rewritten.push_back(c.id);
                while (s.chunk_exists.step()) {
                }
            }
        }
        if (!rewritten.empty()) cascade_locked(rewritten, true);
        for (const ChunkNode& c : batch.chunks)
            s.upsert_chunk.text(1, c.id)
                .text(2, c.text)
                .text_or_null(3, c.document_id)
                .text(4, c.properties_json.empty() ? std::string("{}") : c.properties_json)
                .blob_or_null(5, c.embedding)
                .run();
        for (const EntityNode& e : batch.entities)
            s.upsert_entity.text(1, e.id)
                .text(2, e.label)
                .text(3, e.properties_json.empty() ? std::string("{}") : e.properties_json)
                .blob_or_null(4, e.embedding)
                .run();
        for (const Mention& m : batch.mentions) s.insert_mention.text(1, m.entity_id).text(2, m.chunk_id).run();
        for (const Relation& r : batch.relations)
            s.upsert_relation.text(1, r.source_id)
                .text(2, r.label)
                .text(3, r.target_id)
                .text(4, r.source_chunk)
                .text(5, r.properties_json.empty() ? std::string("{}") : r.properties_json)
                .run();
    });
}

void SQLiteGraphStore::delete_ids(const std::vector<std::string>& ids) {
    ORVANT_GRAPH_OPEN();
    in_transaction(s.begin, s.commit, s.rollback, [&] { delete_ids_locked(ids); });
}

void SQLiteGraphStore::cascade_delete(const std::vector<std::string>& chunk_ids) {
    ORVANT_GRAPH_OPEN();
    in_transaction(s.begin, s.commit, s.rollback, [&] { cascade_locked(chunk_ids, false); });
}

void SQLiteGraphStore::delete_by_document_id(const std::string& document_id, bool cascade) {
    ORVANT_GRAPH_OPEN();
    in_transaction(s.begin, s.commit, s.rollback, [&] {
        std::vector<std::string> ids;
        s.chunk_ids_of_document.text(1, document_id);
        while (s.chunk_ids_of_document.step()) ids.push_back(s.chunk_ids_of_document.column_text(0));
        if (cascade) cascade_locked(ids, false);
        else delete_ids_locked(ids);
    });
}

std::vector<ChunkNode> SQLiteGraphStore::chunks(const std::vector<std::string>& ids) {
    ORVANT_GRAPH_OPEN();
    std::vector<ChunkNode> out;
    auto read = [&](Stmt& q) {
        while (q.step())
            out.push_back({q.column_text(0), q.column_text(1), q.column_text(2), q.column_text(3), q.column_floats(4)});
    };
    if (ids.empty()) read(s.all_chunks);
    for (const std::string& id : ids) read(s.chunk_by_id.text(1, id));
    return out;
}

std::vector<EntityNode> SQLiteGraphStore::entities(const std::vector<std::string>& ids) {
    ORVANT_GRAPH_OPEN();
    std::vector<EntityNode> out;
    auto read = [&](Stmt& q) {
        while (q.step()) out.push_back({q.column_text(0), q.column_text(1), q.column_text(2), q.column_floats(3)});
    };
    if (ids.empty()) read(s.all_entities);
    for (const std::string& id : ids) read(s.entity_by_id.text(1, id));
    return out;
}

std::vector<Relation> SQLiteGraphStore::relations() {
    ORVANT_GRAPH_OPEN();
    std::vector<Relation> out;
    Stmt& q = s.all_relations;
    while (q.step())
        out.push_back({q.column_text(1), q.column_text(0), q.column_text(2), q.column_text(3), q.column_text(4)});
    return out;
}

std::vector<std::string> SQLiteGraphStore::document_chunk_ids(const std::string& document_id) {
    ORVANT_GRAPH_OPEN();
    std::vector<std::string> out;
    Stmt& q = s.chunk_ids_of_document.text(1, document_id);
    while (q.step()) out.push_back(q.column_text(0));
    return out;
}

}  // namespace orvant::graph
