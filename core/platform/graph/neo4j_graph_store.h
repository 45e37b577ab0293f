// The property graph in a Neo4j database, reached through its HTTP transactional Cypher endpoint
// ({url}/db/{database}/tx/commit, basic authentication) by way of the service layer: the password
// goes to the url's origin only, and no error text holds it in any spelling. Every statement is
// fixed text: ids, texts, labels and properties travel only as statement parameters. Chunks are
// (:__Node__:Chunk), entities (:__Node__:__Entity__); a chunk's mention of an entity is
// (entity)-[:MENTIONS]->(chunk); every relation is a [:RELATION] with its label, and the chunk it
// was found in, as properties.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/graph/graph_model.h"
#include "platform/http/http_client.h"
#include "value/value.h"

namespace orvant::graph {

struct Neo4jSettings {
    std::string url = "http://localhost:7474";
    std::string username = "neo4j";
    std::string password;
    std::string database = "neo4j";
    long timeout_seconds = 60;
};

// One Cypher statement with its parameters (a JSON object).
struct CypherStatement {
    std::string statement;
    Value parameters;
};

class Neo4jGraphStore : public PropertyGraphStore {
public:
    using Transport = std::function<http::Response(const http::Request&)>;

    // `transport` defaults to the library's HTTP client (tests give a stand-in).
    explicit Neo4jGraphStore(Neo4jSettings settings, Transport transport = nullptr);

    void write(const GraphBatch& batch) override;
    void delete_ids(const std::vector<std::string>& ids) override;
    void cascade_delete(const std::vector<std::string>& chunk_ids) override;
    void delete_by_document_id(const std::string& document_id, bool cascade) override;

    std::vector<ChunkNode> chunks(const std::vector<std::string>& ids) override;
    std::vector<EntityNode> entities(const std::vector<std::string>& ids) override;
    std::vector<Relation> relations() override;
    std::vector<std::string> document_chunk_ids(const std::string& document_id) override;

    // Runs the statements in one transaction; returns each statement's rows (lists of column
    // values). Throws GraphStoreError for a transport failure, an error status or a Cypher error.
    std::vector<std::vector<Value>> run(const std::vector<CypherStatement>& statements);

    const Neo4jSettings& settings() const { return settings_; }

private:
    Neo4jSettings settings_;
    Transport transport_;
};

// The statements that write a batch (exposed for tests).
std::vector<CypherStatement> write_statements(const GraphBatch& batch);
// Neo4j properties hold only scalars and lists of scalars: other values are kept as JSON text.
Value neo4j_properties(const std::string& properties_json);

}  // namespace orvant::graph
