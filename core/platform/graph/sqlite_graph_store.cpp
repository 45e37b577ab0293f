/*
 * Keeps the property graph in a SQLite file, with tables for chunks, entities, mentions and
 * relations, and prepares every statement once in Statements. Each public method holds one mutex.
 * Writes and deletes run inside a BEGIN IMMEDIATE transaction and work through three temp tables:
 * a caller fills gone_chunks (by name_gone or by document), then cascade_locked or
 * delete_ids_locked acts on those tables and empties them. Writing a chunk that is already stored
 * first cascades away what it held, but keeps the row so its sequence number stays. Reads return
 * rows in sequence order, or in the order of the ids they are given.
 */
#include "platform/graph/sqlite_graph_store.h"

#include "platform/sqlite/sqlite_db.h"

namespace orvant::graph {

namespace {

// The database is given this as its failure function, so its errors reach callers as
// GraphStoreError.
void raise(const std::string& text) { throw GraphStoreError(text); }

// One prepared statement, kept for the life of the store and reset after each use.
struct Stmt : sqlite::Statement {
    Stmt(sqlite::Database& db, const char* sql) : sqlite::Statement(db, sql, true) {}
};

// Node ids are the caller's (often random UUIDs): only the two id indexes are keyed by them.
// Mentions and relations refer to chunks by their sequence number, so a batch appends to those
// tables' indexes instead of touching pages all over them. Sequence numbers are never reused. A
// relation's chunk is 0 when it was found in no stored chunk.
const char* kSchema = R"sql(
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
CREATE TEMP TABLE IF NOT EXISTS gone_names (id TEXT PRIMARY KEY) WITHOUT ROWID;
CREATE TEMP TABLE IF NOT EXISTS gone_chunks (seq INTEGER PRIMARY KEY);
CREATE TEMP TABLE IF NOT EXISTS gone_entities (seq INTEGER PRIMARY KEY);
)sql";

// Runs `body` between BEGIN IMMEDIATE and COMMIT; any failure rolls the whole unit back.
template <class F>
void in_transaction(Stmt& begin, Stmt& commit, Stmt& rollback, F&& body) {
    // BEGIN IMMEDIATE takes the write lock at the start, so the body's writes cannot later fail
    // while trying to upgrade a read lock.
    begin.run();
    try {
        body();
        commit.run();
    } catch (...) {
        // A failing rollback is swallowed so that the original exception is the one rethrown.
        try {
            rollback.run();
        } catch (...) {
        }
        throw;
    }
}

}  // namespace

struct SQLiteGraphStore::Statements {
    // In upsert_entity, a null new embedding keeps the stored one. insert_mention adds nothing
    // when either id is not stored, because its SELECT then finds no row. upsert_relation stores
    // chunk 0 when source_chunk names no stored chunk. unlink_relations_found_in_gone_chunks uses
    // OR REPLACE because setting chunk to 0 can collide with an existing relation that has the
    // same source, label and target; the row being updated then replaces the older one.
    explicit Statements(sqlite::Database& db)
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
                        "embedding = coalesce(excluded.embedding, entities.embedding) "
                        // an entity met again unchanged (the common case) is not rewritten
                        "WHERE label IS NOT excluded.label OR properties IS NOT excluded.properties "
                        "OR excluded.embedding IS NOT NULL"),
          insert_mention(db, "INSERT OR IGNORE INTO mentions (entity, chunk) SELECT e.seq, c.seq "
                             "FROM entities e, chunks c WHERE e.id = ?1 AND c.id = ?2"),
          upsert_relation(db,
                          "INSERT INTO relations (source_id, label, target_id, chunk, properties) "
                          "VALUES (?1, ?2, ?3, coalesce((SELECT seq FROM chunks WHERE id = ?4), 0), ?5) "
                          "ON CONFLICT(source_id, label, target_id, chunk) "
                          "DO UPDATE SET properties = excluded.properties WHERE properties IS NOT excluded.properties"),
          clear_gone_names(db, "DELETE FROM gone_names"),
          clear_gone_chunks(db, "DELETE FROM gone_chunks"),
          clear_gone_entities(db, "DELETE FROM gone_entities"),
          add_gone_name(db, "INSERT OR IGNORE INTO gone_names (id) VALUES (?1)"),
          gone_chunks_named(db, "INSERT OR IGNORE INTO gone_chunks (seq) SELECT seq FROM chunks "
                                "WHERE id IN (SELECT id FROM gone_names)"),
          gone_entities_named(db, "INSERT OR IGNORE INTO gone_entities (seq) SELECT seq FROM entities "
                                  "WHERE id IN (SELECT id FROM gone_names)"),
          gone_chunks_of_document(db, "INSERT OR IGNORE INTO gone_chunks (seq) SELECT seq FROM chunks "
                                      "WHERE document_id = ?1"),
          gone_entities_mentioned(db, "INSERT OR IGNORE INTO gone_entities (seq) SELECT entity FROM mentions "
                                      "WHERE chunk IN (SELECT seq FROM gone_chunks)"),
          drop_mentions_of_gone_chunks(db, "DELETE FROM mentions WHERE chunk IN (SELECT seq FROM gone_chunks)"),
          drop_mentions_of_gone_entities(db, "DELETE FROM mentions WHERE entity IN (SELECT seq FROM gone_entities)"),
          drop_relations_found_in_gone_chunks(db, "DELETE FROM relations WHERE chunk IN (SELECT seq FROM gone_chunks)"),
          unlink_relations_found_in_gone_chunks(
              db, "UPDATE OR REPLACE relations SET chunk = 0 WHERE chunk IN (SELECT seq FROM gone_chunks)"),
          keep_mentioned_entities(db, "DELETE FROM gone_entities WHERE seq IN (SELECT entity FROM mentions)"),
          drop_relations_of_gone_entities(
              db, "DELETE FROM relations WHERE source_id IN (SELECT id FROM entities WHERE seq IN "
                  "(SELECT seq FROM gone_entities)) OR target_id IN (SELECT id FROM entities WHERE seq IN "
                  "(SELECT seq FROM gone_entities))"),
          drop_relations_of_gone_chunks(
              db, "DELETE FROM relations WHERE source_id IN (SELECT id FROM chunks WHERE seq IN "
                  "(SELECT seq FROM gone_chunks)) OR target_id IN (SELECT id FROM chunks WHERE seq IN "
                  "(SELECT seq FROM gone_chunks))"),
          drop_relations_of_gone_names(db, "DELETE FROM relations WHERE source_id IN (SELECT id FROM gone_names) "
                                           "OR target_id IN (SELECT id FROM gone_names)"),
          drop_gone_entities(db, "DELETE FROM entities WHERE seq IN (SELECT seq FROM gone_entities)"),
          drop_gone_chunks(db, "DELETE FROM chunks WHERE seq IN (SELECT seq FROM gone_chunks)"),
          all_chunks(db, "SELECT id, text, document_id, properties, embedding FROM chunks ORDER BY seq"),
          chunk_by_id(db, "SELECT id, text, document_id, properties, embedding FROM chunks WHERE id = ?1"),
          all_entities(db, "SELECT id, label, properties, embedding FROM entities ORDER BY seq"),
          entity_by_id(db, "SELECT id, label, properties, embedding FROM entities WHERE id = ?1"),
          all_relations(db, "SELECT r.source_id, r.label, r.target_id, coalesce(c.id, ''), r.properties "
                            "FROM relations r LEFT JOIN chunks c ON c.seq = r.chunk "
                            "ORDER BY r.chunk, r.source_id, r.label, r.target_id"),
          chunk_ids_of_document(db, "SELECT id FROM chunks WHERE document_id = ?1 ORDER BY seq") {}

    Stmt begin, commit, rollback;
    Stmt chunk_exists, upsert_chunk, upsert_entity, insert_mention, upsert_relation;
    Stmt clear_gone_names, clear_gone_chunks, clear_gone_entities, add_gone_name, gone_chunks_named,
        gone_entities_named, gone_chunks_of_document, gone_entities_mentioned;
    // The order in which these statements run is set by cascade_locked and delete_ids_locked.
    Stmt drop_mentions_of_gone_chunks, drop_mentions_of_gone_entities, drop_relations_found_in_gone_chunks,
        unlink_relations_found_in_gone_chunks,
        keep_mentioned_entities, drop_relations_of_gone_entities, drop_relations_of_gone_chunks,
        drop_relations_of_gone_names, drop_gone_entities, drop_gone_chunks;
    Stmt all_chunks, chunk_by_id, all_entities, entity_by_id, all_relations, chunk_ids_of_document;
};

SQLiteGraphStore::SQLiteGraphStore(const std::string& path)
    : db_(std::make_unique<sqlite::Database>(path, "graph store", "graph store " + path + ": ", &raise)) {
    // Lookups by random node ids touch pages all over the id indexes: a page cache of up to
    // 64 MiB (taken only as it fills) keeps them from being read again and again.
    db_->exec("PRAGMA cache_size=-65536");
    // Keeps the gone_* temp tables in memory.
    db_->exec("PRAGMA temp_store=MEMORY");
    db_->exec(kSchema);
    // The statements are prepared only after the schema exists, because preparing SQL that names a
    // missing table fails.
    st_ = std::make_unique<Statements>(*db_);
}

SQLiteGraphStore::~SQLiteGraphStore() { close(); }

void SQLiteGraphStore::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The prepared statements belong to the connection, so they are released before it closes.
    // After this, st_ is null, and the open check in each method fails before it is used.
    st_.reset();
    db_->close();
}

// Every public method starts with this: it takes the mutex, fails with "the store is closed" once
// close() has run, and binds `s` to the statements.
#define ORVANT_GRAPH_OPEN()                                   \
    std::lock_guard<std::mutex> lock(mutex_);                 \
    if (!*db_) db_->fail_text("the store is closed");         \
    Statements& s = *st_

// The temp tables last as long as the connection, so each operation empties them before and after
// use.
void SQLiteGraphStore::clear_gone() {
    Statements& s = *st_;
    s.clear_gone_names.run();
    s.clear_gone_chunks.run();
    s.clear_gone_entities.run();
}

// Duplicate ids are ignored. Only chunk ids are resolved here; entity ids in gone_names are looked
// up only by delete_ids_locked.
void SQLiteGraphStore::name_gone(const std::vector<std::string>& ids) {
    Statements& s = *st_;
    clear_gone();
    for (const std::string& id : ids) s.add_gone_name.text(1, id).run();
    s.gone_chunks_named.run();
}

// Cascades from the chunks listed in gone_chunks: their mentions and the relations found in them
// go, then the entities no remaining chunk mentions with their relations, then (unless kept) the
// chunks with the relations that touch them.
void SQLiteGraphStore::cascade_locked(bool keep_chunks) {
    Statements& s = *st_;
    // This must come before the mentions are dropped, since it finds the entities through them.
    s.gone_entities_mentioned.run();
    s.drop_mentions_of_gone_chunks.run();
    s.drop_relations_found_in_gone_chunks.run();
    // Example: chunk c1 mentions e1 and e2, and c2 mentions e2. Cascading c1 leaves only e1 gone,
    // because c2 still mentions e2.
    s.keep_mentioned_entities.run();
    // Relations name entities by id, found through the entities table, so they must go before the
    // entity rows do.
    s.drop_relations_of_gone_entities.run();
    s.drop_gone_entities.run();
    if (!keep_chunks) {
        // As with entities, this runs before the chunk rows are deleted, because it looks up the
        // chunks' ids.
        s.drop_relations_of_gone_chunks.run();
        s.drop_gone_chunks.run();
    }
    clear_gone();
}

// Removes the chunks listed in gone_chunks and the entities named in gone_names, with their
// mentions and the relations that touch them. Relations found in a removed chunk stay, as found
// in no chunk.
void SQLiteGraphStore::delete_ids_locked() {
    Statements& s = *st_;
    // Entity ids in gone_names are resolved to sequence numbers here.
    s.gone_entities_named.run();
    // Unlike a cascade, relations found in a removed chunk are kept and moved to chunk 0.
    s.unlink_relations_found_in_gone_chunks.run();
    s.drop_mentions_of_gone_chunks.run();
    s.drop_mentions_of_gone_entities.run();
    // This also catches relation endpoints that are neither a stored chunk nor an entity.
    s.drop_relations_of_gone_names.run();
    // This matters when deleting by document, where gone_names is empty. It must run before
    // drop_gone_chunks because it looks up the chunks' ids.
    s.drop_relations_of_gone_chunks.run();
    s.drop_gone_chunks.run();
    s.drop_gone_entities.run();
    clear_gone();
}

void SQLiteGraphStore::write(const GraphBatch& batch) {
    ORVANT_GRAPH_OPEN();
    in_transaction(s.begin, s.commit, s.rollback, [&] {
        std::vector<std::string> rewritten;
        for (const ChunkNode& c : batch.chunks) {
            // Stepping until no row is left finishes the query before it is bound again.
            s.chunk_exists.text(1, c.id);
            if (s.chunk_exists.step()) {
                rewritten.push_back(c.id);
                while (s.chunk_exists.step()) {
                }
            }
        }
        if (!rewritten.empty()) {
            name_gone(rewritten);
            // keep_chunks is true: the old mentions, the relations found in the chunk, and the
            // entities that no other chunk mentions all go, but the chunk row stays so the upsert
            // keeps its sequence number.
            cascade_locked(true);
        }
        // An empty properties text is stored as "{}", here and for entities and relations.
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
        // Mentions and relations are written after the nodes, so ids written in this same batch
        // resolve to their sequence numbers.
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
    in_transaction(s.begin, s.commit, s.rollback, [&] {
        name_gone(ids);
        delete_ids_locked();
    });
}

void SQLiteGraphStore::cascade_delete(const std::vector<std::string>& chunk_ids) {
    ORVANT_GRAPH_OPEN();
    in_transaction(s.begin, s.commit, s.rollback, [&] {
        name_gone(chunk_ids);
        cascade_locked(false);
    });
}

void SQLiteGraphStore::delete_by_document_id(const std::string& document_id, bool cascade) {
    ORVANT_GRAPH_OPEN();
    in_transaction(s.begin, s.commit, s.rollback, [&] {
        // Unlike name_gone, the document query does not empty the temp tables itself.
        clear_gone();
        s.gone_chunks_of_document.text(1, document_id).run();
        if (cascade) cascade_locked(false);
        else delete_ids_locked();
    });
}

// No ids means every chunk, in sequence order. Otherwise chunks are returned in the order of the
// ids given, an unknown id adds nothing, and a repeated id adds its row again.
std::vector<ChunkNode> SQLiteGraphStore::chunks(const std::vector<std::string>& ids) {
    ORVANT_GRAPH_OPEN();
    std::vector<ChunkNode> out;
    auto read = [&](sqlite::Statement& q) {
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
    auto read = [&](sqlite::Statement& q) {
        while (q.step()) out.push_back({q.column_text(0), q.column_text(1), q.column_text(2), q.column_floats(3)});
    };
    if (ids.empty()) read(s.all_entities);
    for (const std::string& id : ids) read(s.entity_by_id.text(1, id));
    return out;
}

// Relations found in no stored chunk have chunk 0 and an empty chunk id, and they sort first. The
// braces take column 1 (the label) first, to follow the member order of Relation.
std::vector<Relation> SQLiteGraphStore::relations() {
    ORVANT_GRAPH_OPEN();
    std::vector<Relation> out;
    sqlite::Statement& q = s.all_relations;
    while (q.step())
        out.push_back({q.column_text(1), q.column_text(0), q.column_text(2), q.column_text(3), q.column_text(4)});
    return out;
}

// Returns the chunk ids in sequence order, or an empty list for an unknown document.
std::vector<std::string> SQLiteGraphStore::document_chunk_ids(const std::string& document_id) {
    ORVANT_GRAPH_OPEN();
    std::vector<std::string> out;
    sqlite::Statement& q = s.chunk_ids_of_document.text(1, document_id);
    while (q.step()) out.push_back(q.column_text(0));
    return out;
}

}  // namespace orvant::graph
