// The property graph in an embedded SQLite database (a file, or ":memory:"): chunk nodes,
// entity nodes, the chunk-to-entity mentions and the relations, each in its table. Every
// statement is prepared once with parameters; a batch or a deletion is one transaction. Safe to
// share between threads; a file may be shared between processes (write-ahead log).
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/graph/graph_model.h"

namespace orvant::sqlite {
class Database;
}

namespace orvant::graph {

class SQLiteGraphStore : public PropertyGraphStore {
public:
    explicit SQLiteGraphStore(const std::string& path);
    ~SQLiteGraphStore() override;
    SQLiteGraphStore(const SQLiteGraphStore&) = delete;
    SQLiteGraphStore& operator=(const SQLiteGraphStore&) = delete;

    void write(const GraphBatch& batch) override;
    void delete_ids(const std::vector<std::string>& ids) override;
    void cascade_delete(const std::vector<std::string>& chunk_ids) override;
    void delete_by_document_id(const std::string& document_id, bool cascade) override;

    std::vector<ChunkNode> chunks(const std::vector<std::string>& ids) override;
    std::vector<EntityNode> entities(const std::vector<std::string>& ids) override;
    std::vector<Relation> relations() override;
    std::vector<std::string> document_chunk_ids(const std::string& document_id) override;

    void close();

private:
    struct Statements;
    // Deletions work on temporary lists of gone names, chunks and entities.
    void clear_gone();
    void name_gone(const std::vector<std::string>& ids);
    void cascade_locked(bool keep_chunks);
    void delete_ids_locked();

    std::unique_ptr<sqlite::Database> db_;
    std::unique_ptr<Statements> st_;
    std::mutex mutex_;
};

}  // namespace orvant::graph
