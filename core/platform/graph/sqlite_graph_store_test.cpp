/*
 * Tests SQLiteGraphStore against in-memory databases. The cases cover several things: a repeated
 * relation key in one batch is an upsert, a closed store throws GraphStoreError on write, deleting
 * by document with cascade keeps entities that other chunks still mention, and embeddings survive
 * a write and read. one_chunk builds the batches and entity_ids reads back the stored entity ids.
 */
#include "platform/graph/sqlite_graph_store.h"

#include <gtest/gtest.h>

namespace orvant::graph {
namespace {

// Builds a batch with one chunk of document doc, every given entity with a mention by that chunk,
// and an "r" relation between each pair of neighbouring entities, sourced at the chunk. For {"A",
// "B", "C"} that gives two relations, A to B and B to C.
GraphBatch one_chunk(const std::string& id, const std::string& doc, const std::vector<std::string>& entities) {
    GraphBatch b;
    b.chunks.push_back({id, "text of " + id, doc, "{}", {}});
    for (const auto& e : entities) {
        b.entities.push_back({e, "entity", "{}", {}});
        b.mentions.push_back({e, id});
    }
    for (size_t i = 1; i < entities.size(); ++i) b.relations.push_back({"r", entities[i - 1], entities[i], id, "{}"});
    return b;
}

std::vector<std::string> entity_ids(SQLiteGraphStore& s) {
    std::vector<std::string> out;
    // An empty id list reads every entity; the tests below rely on this, as they do for
    // chunks({}).
    for (const auto& e : s.entities({})) out.push_back(e.id);
    return out;
}

TEST(SQLiteGraphStore, RepeatedKeysUpsertAndClosedStoreRefuses) {
    SQLiteGraphStore s(":memory:");
    s.write(one_chunk("c1", "d", {"A", "B"}));
    GraphBatch bad = one_chunk("c2", "d", {"C"});
    bad.relations.push_back({"r", "C", "A", "c2", "{}"});
    bad.relations.push_back({"r", "C", "A", "c2", "{}"});  // same key twice: an upsert, not an error
    s.write(bad);
    // c1 contributes A to B, and the two identical C to A relations of c2 collapse into one row,
    // so two remain.
    EXPECT_EQ(s.relations().size(), 2u);
    s.close();
    EXPECT_THROW(s.write(one_chunk("c3", "d", {})), GraphStoreError);
}

TEST(SQLiteGraphStore, CascadeKeepsSharedEntities) {
    SQLiteGraphStore s(":memory:");
    s.write(one_chunk("c1", "d1", {"A", "B"}));
    s.write(one_chunk("c2", "d2", {"B", "C"}));
    s.delete_by_document_id("d1", true);
    // A was mentioned only by c1 and goes with it, while B is still mentioned by c2 and stays; of
    // the relations only B to C, sourced at c2, survives.
    EXPECT_EQ(entity_ids(s), (std::vector<std::string>{"B", "C"}));
    ASSERT_EQ(s.relations().size(), 1u);
    EXPECT_EQ(s.relations()[0].source_chunk, "c2");
    // Once c2 is gone no chunk mentions B or C, so every entity and chunk is removed.
    s.cascade_delete({"c2"});
    EXPECT_TRUE(entity_ids(s).empty());
    EXPECT_TRUE(s.chunks({}).empty());
}

TEST(SQLiteGraphStore, EmbeddingsRoundTrip) {
    SQLiteGraphStore s(":memory:");
    GraphBatch b = one_chunk("c", "", {"E"});
    b.chunks[0].embedding = {0.25f, -3.5f};
    b.entities[0].embedding = {1.0f};
    s.write(b);
    EXPECT_EQ(s.chunks({"c"})[0].embedding, (std::vector<float>{0.25f, -3.5f}));
    // An empty document id is stored and read back as empty, not dropped.
    EXPECT_EQ(s.chunks({"c"})[0].document_id, "");
    EXPECT_EQ(s.entities({"E"})[0].embedding, (std::vector<float>{1.0f}));
    // an entity written again without an embedding keeps the one it had
    GraphBatch again;
    again.entities.push_back({"E", "other", "{}", {}});
    s.write(again);
    EXPECT_EQ(s.entities({"E"})[0].embedding, (std::vector<float>{1.0f}));
    // The label, unlike the embedding, takes the newly written value.
    EXPECT_EQ(s.entities({"E"})[0].label, "other");
}

}  // namespace
}  // namespace orvant::graph
