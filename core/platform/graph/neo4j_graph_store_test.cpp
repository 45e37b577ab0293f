/*
 * Tests the Neo4j store without a database. A recording transport keeps each request and returns a
 * set answer, so the tests can check the statement text and its parameters, the request's URL and
 * limits, the error messages, and how result rows become nodes.
 */
#include "platform/graph/neo4j_graph_store.h"

#include <gtest/gtest.h>

#include "utils/json.h"

namespace orvant::graph {
namespace {

// A transport that keeps each request and answers with `answer`.
struct Recording {
    std::vector<http::Request> requests;
    // The default answer is an empty, error-free commit result, so any write, delete or read
    // succeeds with no rows.
    http::Response answer{200, R"({"results": [], "errors": []})", {}};
    Neo4jGraphStore::Transport transport() {
        // The lambda captures `this`, so a Recording must outlive every store built from its
        // transport.
        return [this](const http::Request& r) {
            requests.push_back(r);
            return answer;
        };
    }
};

TEST(Neo4jGraphStore, StatementsNeverCarryData) {
    GraphBatch batch;
    // If this text were spliced into a statement, it would close the map literal and delete every
    // node, so finding it in any statement text fails the test.
    const std::string evil = "a'}) MATCH (n) DETACH DELETE n //";
    batch.chunks.push_back({evil, evil, evil, "{\"k\": \"" + evil + "\"}", {}});
    batch.entities.push_back({evil, evil, "{}", {}});
    batch.mentions.push_back({evil, evil});
    batch.relations.push_back({evil, evil, evil, evil, "{}"});
    auto statements = write_statements(batch);
    // Seven statements: three clean-ups for chunks that are written again, then one each for
    // chunks, entities, mentions and relations.
    ASSERT_EQ(statements.size(), 7u);  // re-write clean-up (3), chunks, entities, mentions, relations
    for (const auto& s : statements) {
        EXPECT_EQ(s.statement.find(evil), std::string::npos) << s.statement;
        EXPECT_TRUE(s.parameters.is_dict());
    }
    // The chunk statement's parameters still hold the text, which shows the data travels as
    // parameters and is not dropped.
    EXPECT_NE(json::dumps(statements[3].parameters, -1, false).find("MATCH (n)"), std::string::npos);
}

// Scalars and lists of one scalar type stay as they are, null is dropped, and mixed lists, lists
// of maps and maps become JSON text.
TEST(Neo4jGraphStore, PropertiesKeepWhatNeo4jStores) {
    Value p = neo4j_properties(R"({"s": "x", "n": 1, "f": 1.5, "b": true, "none": null, "ints": [1, 2],
        "mixed": [1, "a"], "maps": [{"a": 1}], "map": {"a": 1}})");
    const Dict& d = p.as_dict();
    EXPECT_EQ(d.at("s"), Value("x"));
    EXPECT_EQ(d.at("ints"), Value::list({1, 2}));
    EXPECT_FALSE(d.contains("none"));
    EXPECT_EQ(d.at("mixed"), Value("[1, \"a\"]"));
    EXPECT_EQ(d.at("maps"), Value("[{\"a\": 1}]"));
    EXPECT_EQ(d.at("map"), Value("{\"a\": 1}"));
}

TEST(Neo4jGraphStore, RequestAndErrors) {
    Recording rec;
    // The expected URL shows the trailing slashes trimmed and the space in the database name
    // percent-encoded.
    Neo4jGraphStore store({"http://db:7474//", "neo", "pw", "my db", 5}, rec.transport());
    store.delete_ids({"x"});
    ASSERT_EQ(rec.requests.size(), 1u);
    EXPECT_EQ(rec.requests[0].url, "http://db:7474/db/my%20db/tx/commit");
    EXPECT_FALSE(rec.requests[0].follow_redirects);  // the password goes to the configured address only
    EXPECT_LT(rec.requests[0].max_body_bytes, http::kDefaultMaxBodyBytes + 1);
    Value body = json::loads(rec.requests[0].body);
    EXPECT_EQ(body.as_dict().at("statements").items()[0].as_dict().at("parameters"),
              Value(Dict{{"ids", Value::list({"x"})}}));

    struct Bad {
        long status;
        std::string body;
        const char* expect;
    };
    // The cases are a Cypher error inside a 200 answer, an error status with an empty body, a JSON
    // array, and nesting deep enough to fail parsing; each must throw with the given fragment.
    for (const Bad& b : std::vector<Bad>{
             {200, R"({"errors": [{"code": "Neo.X", "message": "boom"}]})", "Neo.X: boom"},
             {401, "", "401"},
             {200, "[]", "not a JSON object"},
             {200, std::string(1000, '['), "not a JSON object"},
         }) {
        rec.answer = {b.status, b.body, {}};
        try {
            store.cascade_delete({"x"});
            ADD_FAILURE() << b.expect;
        } catch (const GraphStoreError& e) {
            EXPECT_NE(std::string(e.what()).find(b.expect), std::string::npos) << e.what();
            // The password "pw" must not appear in any error message.
            EXPECT_EQ(std::string(e.what()).find("pw"), std::string::npos);
        }
    }
    // A refused connection and an oversized response both become GraphStoreError, and the
    // oversized one gets its own message.
    Neo4jGraphStore down({"http://db", "neo", "pw", "neo4j", 5},
                         [](const http::Request&) -> http::Response { throw http::TransportError("refused"); });
    EXPECT_THROW(down.relations(), GraphStoreError);
    Neo4jGraphStore flooded({"http://db", "neo", "pw", "neo4j", 5}, [](const http::Request&) -> http::Response {
        throw http::ResponseTooLargeError("too large");
    });
    try {
        flooded.relations();
        ADD_FAILURE();
    } catch (const GraphStoreError& e) {
        EXPECT_NE(std::string(e.what()).find("more data than allowed"), std::string::npos);
    }
}

TEST(Neo4jGraphStore, ReadsRows) {
    Recording rec;
    // The second entry is not a list, so it is skipped. In the first row, the null document id
    // reads as "", the properties lose the id and text keys, and the list becomes the embedding.
    rec.answer.body = R"({"results": [{"data": [{"row": ["c1", "t", null, {"id": "c1", "text": "t", "p": 1}, [1, 2]]},
                                               {"row": "not a row"}]}], "errors": []})";
    Neo4jGraphStore store({}, rec.transport());
    auto chunks = store.chunks({});
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].id, "c1");
    EXPECT_EQ(chunks[0].document_id, "");
    EXPECT_EQ(chunks[0].properties_json, "{\"p\": 1}");
    EXPECT_EQ(chunks[0].embedding, (std::vector<float>{1, 2}));
}

}  // namespace
}  // namespace orvant::graph
