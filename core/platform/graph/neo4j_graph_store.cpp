/*
 * Stores the property graph in Neo4j through its HTTP transaction-commit endpoint. Each store
 * method builds a list of parameterised Cypher statements, and run sends them all in one POST,
 * raising GraphStoreError for transport failures, an errors list or a bad status. Chunks are nodes
 * labelled __Node__ and Chunk, entities are __Node__ and __Entity__ nodes, entity-to-chunk
 * mentions are MENTIONS edges, and relations are RELATION edges carrying their label and source
 * chunk. neo4j_properties turns property values Neo4j cannot hold into JSON text. Reads turn
 * result rows back into the model's records.
 */
#include "platform/graph/neo4j_graph_store.h"

#include "platform/service/service_client.h"
#include "utils/base64.h"
#include "utils/json.h"

namespace orvant::graph {

namespace {

// Answers larger than this are refused before they are parsed.
constexpr size_t kMaxAnswerBytes = size_t(256) << 20;
// The part of a service error message that goes into an exception.
constexpr size_t kMaxMessageBytes = 500;

// An empty vector becomes null, and SET with a null value removes the property, so a chunk written
// without an embedding loses any old one.
Value floats(const std::vector<float>& v) {
    if (v.empty()) return Value();
    std::vector<Value> items;
    items.reserve(v.size());
    for (float f : v) items.emplace_back(static_cast<double>(f));
    return Value(std::move(items));
}

// A value that is not a list gives an empty vector, and any item that is not a number is dropped.
std::vector<float> to_floats(const Value& v) {
    std::vector<float> out;
    if (!v.is_sequence()) return out;
    for (const Value& f : v.items())
        if (f.is_number()) out.push_back(static_cast<float>(f.to_double()));
    return out;
}

Value dict_of(std::initializer_list<Dict::Item> items) { return Value(Dict(items)); }

bool scalar(const Value& v) { return v.is_bool() || v.is_int() || v.is_float() || v.is_str(); }

Value strings(const std::vector<std::string>& ids) {
    std::vector<Value> items;
    items.reserve(ids.size());
    for (const std::string& id : ids) items.emplace_back(id);
    return Value(std::move(items));
}

// The properties of a read node or relation without the fields kept apart, as JSON text.
std::string properties_text(const Value& props, std::initializer_list<const char*> apart) {
    Dict out;
    if (props.is_dict())
        for (const auto& [k, v] : props.as_dict()) {
            bool skip = false;
            if (k.is_str())
                for (const char* a : apart) skip = skip || k.as_str() == a;
            if (!skip) out.set(k, v);
        }
    return json::dumps(Value(std::move(out)), -1, false);
}

// A missing column or a null gives "", so a chunk stored with a null document_id reads back as
// belonging to no document. The static string lets an empty result be returned by reference.
const std::string& text_at(const std::vector<Value>& row, size_t i) {
    static const std::string empty;
    return i < row.size() && row[i].is_str() ? row[i].as_str() : empty;
}

// The chunk set a cascade works on, bound to the name `ids` at the start of each statement.
std::vector<CypherStatement> cascade_statements(const std::string& prefix, const Value& params, bool keep_chunks) {
    std::vector<CypherStatement> out;
    out.push_back({prefix + " MATCH ()-[r:RELATION]->() WHERE r.source_chunk IN ids DELETE r", params});
    // DISTINCT gives one row per entity even when it mentions several chunks of the set, and ids
    // is carried along so the NOT EXISTS test can use it.
    out.push_back({prefix +
                       " MATCH (e:__Entity__)-[:MENTIONS]->(c:Chunk) WHERE c.id IN ids WITH DISTINCT e, ids"
                       " WHERE NOT EXISTS { MATCH (e)-[:MENTIONS]->(o:Chunk) WHERE NOT o.id IN ids }"
                       " DETACH DELETE e",
                   params});
    // When chunks are being rewritten they stay, and the MERGE that follows updates them; only
    // their old mentions go.
    if (keep_chunks)
        out.push_back({prefix + " MATCH (:__Entity__)-[m:MENTIONS]->(c:Chunk) WHERE c.id IN ids DELETE m", params});
    else
        out.push_back({prefix + " MATCH (c:Chunk) WHERE c.id IN ids DETACH DELETE c", params});
    return out;
}

const char* kIdsPrefix = "WITH $ids AS ids";
// ids becomes the list of the document's chunk ids, empty when the document has none.
const char* kDocumentPrefix = "OPTIONAL MATCH (g:Chunk {document_id: $document_id}) WITH collect(g.id) AS ids";

}  // namespace

// Keeps string keys only and drops null values. Strings, numbers and booleans stay as they are. A
// list stays only when every item is one of those and all items share the first item's kind, so an
// empty list stays too. Every other value is stored as its JSON text. Example: {"a": 1, "b": [1,
// 2], "c": [1, "x"], "d": {"k": 1}} keeps a and b as they are, and stores c and d as text. Empty
// or non-object JSON gives an empty map.
Value neo4j_properties(const std::string& properties_json) {
    Dict out;
    if (properties_json.empty()) return Value(std::move(out));
    Value parsed = json::loads(properties_json);
    if (!parsed.is_dict()) return Value(std::move(out));
    for (const auto& [k, v] : parsed.as_dict()) {
        if (!k.is_str() || v.is_none()) continue;
        bool keep = scalar(v);
        if (v.is_sequence()) {
            keep = true;
            for (const Value& item : v.items())
                keep = keep && scalar(item) && item.kind() == v.items().front().kind();
        }
        out.set(k, keep ? v : Value(json::dumps(v, -1, false)));
    }
    return Value(std::move(out));
}

// Statements go in this order: cleanup of rewritten chunks, chunks, entities, mentions, relations.
// Mentions MATCH both ends, so they must follow the node writes, and a mention whose entity or
// chunk is not stored creates nothing. An empty batch gives no statements.
std::vector<CypherStatement> write_statements(const GraphBatch& batch) {
    std::vector<CypherStatement> out;
    if (!batch.chunks.empty()) {
        std::vector<std::string> ids;
        for (const ChunkNode& c : batch.chunks) ids.push_back(c.id);
        // A chunk written again first loses what was extracted from it before.
        for (auto& s : cascade_statements(kIdsPrefix, dict_of({{"ids", strings(ids)}}), true))
            out.push_back(std::move(s));
        std::vector<Value> rows;
        for (const ChunkNode& c : batch.chunks)
            rows.push_back(dict_of({{"id", c.id},
                                    {"text", c.text},
                                    {"document_id", c.document_id.empty() ? Value() : Value(c.document_id)},
                                    {"properties", neo4j_properties(c.properties_json)},
                                    {"embedding", floats(c.embedding)}}));
        // `SET c = row.properties` replaces every old property. The fixed fields are then set on
        // top, so metadata keys cannot override id, text, document_id or embedding.
        out.push_back({"UNWIND $rows AS row MERGE (c:__Node__:Chunk {id: row.id})"
                       " SET c = row.properties, c.id = row.id, c.text = row.text,"
                       " c.document_id = row.document_id, c.embedding = row.embedding",
                       dict_of({{"rows", Value(std::move(rows))}})});
    }
    if (!batch.entities.empty()) {
        std::vector<Value> rows;
        for (const EntityNode& e : batch.entities)
            rows.push_back(dict_of({{"id", e.id},
                                    {"label", e.label},
                                    {"properties", neo4j_properties(e.properties_json)},
                                    {"embedding", floats(e.embedding)}}));
        // An entity's name is always its id.
        out.push_back({"UNWIND $rows AS row MERGE (e:__Node__:__Entity__ {id: row.id})"
                       " SET e = row.properties, e.id = row.id, e.name = row.id, e.label = row.label,"
                       " e.embedding = row.embedding",
                       dict_of({{"rows", Value(std::move(rows))}})});
    }
    if (!batch.mentions.empty()) {
        std::vector<Value> rows;
        for (const Mention& m : batch.mentions)
            rows.push_back(dict_of({{"entity_id", m.entity_id}, {"chunk_id", m.chunk_id}}));
        out.push_back({"UNWIND $rows AS row MATCH (e:__Entity__ {id: row.entity_id}), (c:Chunk {id: row.chunk_id})"
                       " MERGE (e)-[:MENTIONS]->(c)",
                       dict_of({{"rows", Value(std::move(rows))}})});
    }
    if (!batch.relations.empty()) {
        std::vector<Value> rows;
        for (const Relation& r : batch.relations)
            rows.push_back(dict_of({{"source_id", r.source_id},
                                    {"target_id", r.target_id},
                                    {"label", r.label},
                                    {"source_chunk", r.source_chunk},
                                    {"properties", neo4j_properties(r.properties_json)}}));
        // A relation is identified by its ends, its label and its source chunk, so the same triple
        // found in two chunks makes two edges. An end not yet stored is created as a bare __Node__
        // holding only its id. `+=` keeps old properties the new row does not mention.
        out.push_back({"UNWIND $rows AS row MERGE (s:__Node__ {id: row.source_id})"
                       " MERGE (t:__Node__ {id: row.target_id})"
                       " MERGE (s)-[r:RELATION {label: row.label, source_chunk: row.source_chunk}]->(t)"
                       " SET r += row.properties",
                       dict_of({{"rows", Value(std::move(rows))}})});
    }
    return out;
}

// Trailing slashes are stripped so that the paths appended in run start with exactly one slash.
Neo4jGraphStore::Neo4jGraphStore(Neo4jSettings settings, Transport transport)
    : settings_(std::move(settings)), transport_(std::move(transport)) {
    while (!settings_.url.empty() && settings_.url.back() == '/') settings_.url.pop_back();
}

// Returns one list of rows per statement, in statement order; each row is the array of returned
// columns.
std::vector<std::vector<Value>> Neo4jGraphStore::run(const std::vector<CypherStatement>& statements) {
    std::vector<Value> items;
    for (const CypherStatement& s : statements)
        items.push_back(dict_of({{"statement", s.statement},
                                 {"parameters", s.parameters.is_none() ? Value(Dict()) : s.parameters}}));
    service::Transport transport;
    transport.timeout_ms = settings_.timeout_seconds > 0 ? settings_.timeout_seconds * 1000 : 0;
    transport.max_response_bytes = kMaxAnswerBytes;
    service::Client client("Neo4j", settings_.url, transport, transport_);
    // The credentials are registered with the client's secrets, so redact_excerpt can strip them
    // from any error text quoted below.
    client.secrets().add_basic(settings_.username, settings_.password);
    client.set_credential_headers(
        {{"Authorization", "Basic " + utils::base64_encode(settings_.username + ":" + settings_.password)}});
    http::Request req;
    req.method = "POST";
    // The database name is URL-encoded so that it stays one path segment.
    req.url = client.base() + "/db/" + http::url_encode(settings_.database) + "/tx/commit";
    req.headers.emplace_back("Content-Type", "application/json");
    req.headers.emplace_back("Accept", "application/json");
    req.body = json::dumps(dict_of({{"statements", Value(std::move(items))}}), -1, false);

    http::Response res;
    try {
        res = client.exchange(std::move(req));
    } catch (const service::ResponseTooLargeError&) {
        throw GraphStoreError("Neo4j answered with more data than allowed");
    } catch (const service::ConnectionFailure& e) {
        throw GraphStoreError("Neo4j could not be reached: " + e.detail);
    } catch (const service::ServiceError& e) {
        throw GraphStoreError(e.what());
    }
    // The body size is checked again after the exchange, before parsing.
    if (res.body.size() > kMaxAnswerBytes) throw GraphStoreError("Neo4j answered with more data than allowed");
    Value answer;
    // A body that is not JSON becomes null. That leads to the status error below with an excerpt
    // of the body, or to the "not a JSON object" error when the status is 2xx.
    try {
        answer = json::loads(res.body);
    } catch (const std::exception&) {
        answer = Value();
    }
    auto excerpt = [&](const std::string& s) { return client.secrets().redact_excerpt(s, kMaxMessageBytes); };
    // Checked before the status, so an errors list still raises even in a 2xx answer. Only the
    // first error's code and message are quoted.
    if (answer.is_dict()) {
        if (const Value* errors = answer.as_dict().find("errors"); errors && errors->is_list() && !errors->items().empty()) {
            const Value& e = errors->items().front();
            std::string code, message;
            if (e.is_dict()) {
                if (const Value* c = e.as_dict().find("code"); c && c->is_str()) code = c->as_str();
                if (const Value* m = e.as_dict().find("message"); m && m->is_str()) message = m->as_str();
            }
            throw GraphStoreError("Neo4j refused the statements: " + excerpt(code + ": " + message));
        }
    }
    if (res.status < 200 || res.status >= 300)
        throw GraphStoreError("Neo4j answered " + std::to_string(res.status) + ": " + excerpt(res.body));
    if (!answer.is_dict()) throw GraphStoreError("Neo4j gave an answer that is not a JSON object");

    std::vector<std::vector<Value>> out;
    const Value* results = answer.as_dict().find("results");
    if (results && results->is_list()) {
        // A missing "results" gives an empty list, which is why every reader checks
        // results.empty() first.
        for (const Value& result : results->items()) {
            std::vector<Value> rows;
            const Value* data = result.is_dict() ? result.as_dict().find("data") : nullptr;
            if (data && data->is_list())
                for (const Value& d : data->items()) {
                    const Value* row = d.is_dict() ? d.as_dict().find("row") : nullptr;
                    if (row && row->is_list()) rows.push_back(*row);
                }
            out.push_back(std::move(rows));
        }
    }
    return out;
}

void Neo4jGraphStore::write(const GraphBatch& batch) {
    auto statements = write_statements(batch);
    // An empty batch sends no request.
    if (!statements.empty()) run(statements);
}

// Relations found in a removed chunk stay, as found in no chunk.
void Neo4jGraphStore::delete_ids(const std::vector<std::string>& ids) {
    // The ids may name chunks or entities, since both carry __Node__. DETACH DELETE also removes
    // their mentions and relations. Entities that only the removed chunks mentioned stay.
    Value params = dict_of({{"ids", strings(ids)}});
    run({{"MATCH ()-[r:RELATION]->() WHERE r.source_chunk IN $ids SET r.source_chunk = ''", params},
         {"MATCH (n:__Node__) WHERE n.id IN $ids DETACH DELETE n", params}});
}

void Neo4jGraphStore::cascade_delete(const std::vector<std::string>& chunk_ids) {
    run(cascade_statements(kIdsPrefix, dict_of({{"ids", strings(chunk_ids)}}), false));
}

void Neo4jGraphStore::delete_by_document_id(const std::string& document_id, bool cascade) {
    Value params = dict_of({{"document_id", document_id}});
    // Without cascade, the first statement gathers the document's chunk ids to clear their
    // relations' source_chunk. It has to run before the second statement deletes those chunks,
    // since the ids are found through them.
    if (cascade) run(cascade_statements(kDocumentPrefix, params, false));
    else
        run({{std::string(kDocumentPrefix) + " MATCH ()-[r:RELATION]->() WHERE r.source_chunk IN ids SET r.source_chunk = ''",
              params},
             {"MATCH (c:Chunk {document_id: $document_id}) DETACH DELETE c", params}});
}

std::vector<ChunkNode> Neo4jGraphStore::chunks(const std::vector<std::string>& ids) {
    // With no ids the WHERE clause is left out and every chunk is read; the unused ids parameter
    // is still sent.
    std::string where = ids.empty() ? "" : " WHERE c.id IN $ids";
    auto results = run({{"MATCH (c:Chunk)" + where + " RETURN c.id, c.text, c.document_id, properties(c), c.embedding",
                         dict_of({{"ids", strings(ids)}})}});
    std::vector<ChunkNode> out;
    // Only one statement was sent, so only the first result holds rows.
    for (const Value& row : results.empty() ? std::vector<Value>() : results.front()) {
        const auto& r = row.items();
        // The positions follow the RETURN order: id, text, document_id, properties, embedding.
        out.push_back({text_at(r, 0), text_at(r, 1), text_at(r, 2),
                       properties_text(r.size() > 3 ? r[3] : Value(), {"id", "text", "embedding"}),
                       to_floats(r.size() > 4 ? r[4] : Value())});
    }
    return out;
}

std::vector<EntityNode> Neo4jGraphStore::entities(const std::vector<std::string>& ids) {
    std::string where = ids.empty() ? "" : " WHERE e.id IN $ids";
    auto results = run({{"MATCH (e:__Entity__)" + where + " RETURN e.id, e.label, properties(e), e.embedding",
                         dict_of({{"ids", strings(ids)}})}});
    std::vector<EntityNode> out;
    for (const Value& row : results.empty() ? std::vector<Value>() : results.front()) {
        const auto& r = row.items();
        out.push_back({text_at(r, 0), text_at(r, 1),
                       properties_text(r.size() > 2 ? r[2] : Value(), {"id", "name", "label", "embedding"}),
                       to_floats(r.size() > 3 ? r[3] : Value())});
    }
    return out;
}

std::vector<Relation> Neo4jGraphStore::relations() {
    auto results = run({{"MATCH (s)-[r:RELATION]->(t) RETURN s.id, r.label, t.id, r.source_chunk, properties(r)",
                         Value(Dict())}});
    std::vector<Relation> out;
    for (const Value& row : results.empty() ? std::vector<Value>() : results.front()) {
        const auto& r = row.items();
        // Relation's field order is label, source, target, so column 1 (the label) comes first.
        out.push_back({text_at(r, 1), text_at(r, 0), text_at(r, 2), text_at(r, 3),
                       properties_text(r.size() > 4 ? r[4] : Value(), {"label", "source_chunk"})});
    }
    return out;
}

std::vector<std::string> Neo4jGraphStore::document_chunk_ids(const std::string& document_id) {
    auto results = run({{"MATCH (c:Chunk {document_id: $document_id}) RETURN c.id",
                         dict_of({{"document_id", document_id}})}});
    std::vector<std::string> out;
    // A row with no string id gives "".
    for (const Value& row : results.empty() ? std::vector<Value>() : results.front())
        out.push_back(text_at(row.items(), 0));
    return out;
}

}  // namespace orvant::graph
