// The records of the property graph: chunk nodes (the indexed texts), entity nodes (what the
// extractors found in them) and relations between any two nodes. A GraphBatch is what one
// insertion writes; stores write a batch as one unit.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace orvant::graph {

// A store could not do what it was asked (database or service error). Never carries a secret.
struct GraphStoreError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct ChunkNode {
    std::string id;
    std::string text;
    std::string document_id;      // empty: the node belongs to no document
    std::string properties_json;  // a JSON object, keys in the node metadata's order
    std::vector<float> embedding;  // empty: none
};

struct EntityNode {
    std::string id;  // the entity's name: one entity per name
    std::string label;
    std::string properties_json;
    std::vector<float> embedding;
};

struct Relation {
    std::string label;
    std::string source_id;
    std::string target_id;
    std::string source_chunk;  // the chunk the relation was found in; empty for none
    std::string properties_json;
};

// An entity mentioned by a chunk: what cascading deletion follows.
struct Mention {
    std::string entity_id;
    std::string chunk_id;
};

struct GraphBatch {
    std::vector<ChunkNode> chunks;
    std::vector<EntityNode> entities;
    std::vector<Relation> relations;
    std::vector<Mention> mentions;
};

// The interface the property-graph index writes through.
class PropertyGraphStore {
public:
    virtual ~PropertyGraphStore() = default;

    // Writes the whole batch. A node or relation already stored under the same key is replaced in
    // place; a chunk written again first loses what was extracted from it before (its mentions,
    // its relations, and entities that only it mentioned).
    virtual void write(const GraphBatch& batch) = 0;
    // Removes the nodes (chunks or entities) with these ids and every relation that touches them.
    virtual void delete_ids(const std::vector<std::string>& ids) = 0;
    // Removes the chunks with these ids, the relations found in them or touching them, and the
    // entities that no remaining chunk mentions. Entities that other chunks mention stay.
    virtual void cascade_delete(const std::vector<std::string>& chunk_ids) = 0;
    // Removes the chunks of one document; `cascade` as cascade_delete, else as delete_ids.
    virtual void delete_by_document_id(const std::string& document_id, bool cascade) = 0;

    // Reads (ids empty: all).
    virtual std::vector<ChunkNode> chunks(const std::vector<std::string>& ids) = 0;
    virtual std::vector<EntityNode> entities(const std::vector<std::string>& ids) = 0;
    virtual std::vector<Relation> relations() = 0;
    // The chunk ids stored for a document.
    virtual std::vector<std::string> document_chunk_ids(const std::string& document_id) = 0;
};

}  // namespace orvant::graph
