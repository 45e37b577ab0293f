// The property-graph layer as Python sees it: text nodes, entity nodes and relations (plain
// holders of the caller's objects), the batch one insertion writes, the stores, the implicit and
// LLM path extraction steps, and the chat client. Node metadata crosses into the core once, as
// JSON text, when a batch is made.
#include <pybind11/stl.h>

#include "platform/graph/chat_client.h"
#include "platform/graph/graph_model.h"
#include "platform/graph/neo4j_graph_store.h"
#include "platform/graph/node_id.h"
#include "platform/graph/sqlite_graph_store.h"
#include "platform/graph/triplets.h"
#include "python/convert.h"
#include "python/gil.h"
#include "python/module.h"
#include "utils/json_py.h"

namespace py = pybind11;
namespace g = orvant::graph;
using orvant::pybind::from_utf8;
using orvant::pybind::to_utf8;

namespace {

// content_of treats ALL, EMBED and LLM alike: each shows every metadata line. Only NONE differs,
// giving the bare text.
enum class MetadataMode { ALL, EMBED, LLM, NONE };

// Where extractors leave what they found in a node's metadata, until the index takes it out.
constexpr const char* kKgNodes = "kg_nodes";
constexpr const char* kKgRelations = "kg_relations";
constexpr const char* kTripletSource = "triplet_source_id";

// Holds the caller's Python objects as given. The constructor and setters check their types, so
// metadata and relationships are always dicts and id and text are always strings. The embedding is
// left unchecked until make_batch reads it.
struct TextNode {
    py::object id, text, metadata, metadata_mode, ref_doc_id, relationships, embedding;
};
struct EntityNode {
    py::object name, label, properties, embedding;
};
struct Relation {
    py::object label, source_id, target_id, properties;
};

// Returns a new reference to the same object, so a str subclass passes through unchanged. Anything
// else raises TypeError naming the field and the actual type.
py::object require_str(py::handle v, const char* what) {
    if (!PyUnicode_Check(v.ptr()))
        throw py::type_error(std::string(what) + " must be a string, not " + Py_TYPE(v.ptr())->tp_name);
    return py::reinterpret_borrow<py::object>(v);
}

// None becomes a fresh empty dict. A given dict is kept by reference, not copied, so make_batch's
// removal of the extracted keys shows in the caller's own dict.
py::object dict_or_new(py::handle v, const char* what) {
    if (v.is_none()) return py::dict();
    if (!PyDict_Check(v.ptr()))
        throw py::type_error(std::string(what) + " must be a dict, not " + Py_TYPE(v.ptr())->tp_name);
    return py::reinterpret_borrow<py::object>(v);
}

// None gives an empty vector, which the stores treat as no embedding. Any iterable works, and each
// item is read through PyFloat_AsDouble. A real value of -1.0 is only an error when a Python error
// is also set.
std::vector<float> floats_of(py::handle v) {
    std::vector<float> out;
    if (v.is_none()) return out;
    for (py::handle f : py::iter(v)) {
        double d = PyFloat_AsDouble(f.ptr());  // TypeError for what is not a number
        if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        out.push_back(static_cast<float>(d));
    }
    return out;
}

// Mirrors floats_of: an empty vector comes back as None, not as an empty list. PyList_SET_ITEM
// takes over each new float in the preallocated list.
py::object floats_to_py(const std::vector<float>& v) {
    if (v.empty()) return py::none();
    py::list out(v.size());
    for (size_t i = 0; i < v.size(); ++i) PyList_SET_ITEM(out.ptr(), i, PyFloat_FromDouble(v[i]));
    return out;
}

// Only the enum itself is accepted, not its integer value or its name.
MetadataMode mode_of(py::handle v) {
    if (!py::isinstance<MetadataMode>(v))
        throw py::type_error(std::string("metadata_mode must be a MetadataMode, not ") + Py_TYPE(v.ptr())->tp_name);
    return v.cast<MetadataMode>();
}

std::vector<std::string> ids_of(py::handle ids) {
    // A str is iterable one character at a time, so a single id would otherwise become one id per
    // character.
    if (PyUnicode_Check(ids.ptr())) throw py::type_error("ids must be a list of strings, not one string");
    std::vector<std::string> out;
    for (py::handle id : py::iter(ids)) out.push_back(to_utf8(require_str(id, "a node id")));
    return out;
}

std::string properties_json(py::handle props) {
    // None, or an exact empty dict, gives "{}" without calling the JSON writer. An empty dict
    // subclass still goes through json_dumps.
    if (props.is_none() || (PyDict_CheckExact(props.ptr()) && PyDict_GET_SIZE(props.ptr()) == 0)) return "{}";
    return orvant::pybind::json_dumps(props, -1, false);
}

// The text of a metadata value as the content of a node shows it.
std::string shown(py::handle v) { return to_utf8(py::str(v)); }

// Produces one "key: value" line per metadata entry, using str() on both, then a blank line, then
// the text. Example: metadata {"a": 1, "kg_nodes": [...]} and text "t" give "a: 1\n\nt". When no
// line is left, the text comes back alone.
std::string content_of(const TextNode& n, MetadataMode mode) {
    std::string text = to_utf8(n.text);
    if (mode == MetadataMode::NONE) return text;
    std::string lines;
    for (auto [k, v] : py::reinterpret_borrow<py::dict>(n.metadata)) {
        std::string key = shown(k);
        // The extracted entities and relations waiting in the metadata never become part of the
        // content.
        if (key == kKgNodes || key == kKgRelations) continue;
        if (!lines.empty()) lines += '\n';
        lines += key + ": " + shown(v);
    }
    return lines.empty() ? text : lines + "\n\n" + text;
}

// Takes `key` out of a metadata dict, giving its value (or null).
py::object pop_key(py::handle metadata, const char* key) {
    // The value is borrowed from the dict. It is taken as an owned reference before the key is
    // deleted, because deleting the key could free it. A missing key gives a null object rather
    // than None, so callers test both.
    PyObject* v = PyDict_GetItemString(metadata.ptr(), key);
    if (!v) return py::object();
    py::object out = py::reinterpret_borrow<py::object>(v);
    if (PyDict_DelItemString(metadata.ptr(), key) < 0) throw py::error_already_set();
    return out;
}

// The fallback is built by the caller before the lookup, even when the attribute exists.
py::object attr_or(py::handle o, const char* name, py::object fallback) {
    if (py::hasattr(o, name)) return o.attr(name);
    return fallback;
}

// Anything other than a dict, or a value that is not a string, gives "" (no chunk).
std::string triplet_source_of(py::handle properties) {
    if (!PyDict_Check(properties.ptr())) return "";
    PyObject* v = PyDict_GetItemString(properties.ptr(), kTripletSource);
    return v && PyUnicode_Check(v) ? to_utf8(v) : "";
}

// An entity from our own class or from any object with a name (or id), label and properties.
g::EntityNode entity_of(py::handle o) {
    // For other objects the name comes from "name", else from "id", and the label defaults to
    // "entity". Properties and embedding are optional.
    if (py::isinstance<EntityNode>(o)) {
        auto& e = o.cast<EntityNode&>();
        return {to_utf8(e.name), to_utf8(e.label), properties_json(e.properties), floats_of(e.embedding)};
    }
    py::object name = attr_or(o, "name", attr_or(o, "id", py::none()));
    if (name.is_none()) throw py::type_error("an extracted node needs a name");
    py::object label = attr_or(o, "label", py::str("entity"));
    return {to_utf8(require_str(name, "an entity name")), to_utf8(require_str(label, "an entity label")),
            properties_json(attr_or(o, "properties", py::none())), floats_of(attr_or(o, "embedding", py::none()))};
}

g::Relation relation_of(py::handle o, const std::string& source_chunk) {
    py::object props = attr_or(o, "properties", py::none());
    // A relation found in a node's metadata always takes that node's id. Only a relation given on
    // its own falls back to its "triplet_source_id" property.
    std::string chunk = source_chunk.empty() ? triplet_source_of(props) : source_chunk;
    return {to_utf8(require_str(o.attr("label"), "a relation label")),
            to_utf8(require_str(o.attr("source_id"), "a relation source id")),
            to_utf8(require_str(o.attr("target_id"), "a relation target id")), chunk, properties_json(props)};
}

// Wraps the core batch so Python can hold it without seeing its fields. No constructor is exposed,
// so only make_batch creates one.
struct Batch {
    g::GraphBatch batch;
};

// What one insertion writes: each text node becomes a chunk, and the entities and relations that
// the extractors left in its metadata are taken out and linked to it. Entity nodes and relations
// given directly are written as they are (their "triplet_source_id" property, when a string,
// links them to a chunk).
Batch make_batch(py::handle items) {
    // Items are handled in order, and records are appended in that order. Entities with the same
    // name are not merged here; each is written, and the store keeps one per name.
    Batch b;
    for (py::handle item : py::iter(items)) {
        if (py::isinstance<TextNode>(item)) {
            auto& n = item.cast<TextNode&>();
            if (!PyDict_Check(n.metadata.ptr())) throw py::type_error("node metadata must be a dict");
            // The keys are taken out before properties_json runs, so the extracted lists never
            // reach the chunk's stored properties. This also changes the caller's metadata dict,
            // so a second make_batch on the same nodes finds nothing extracted.
            py::object found_nodes = pop_key(n.metadata, kKgNodes);
            py::object found_relations = pop_key(n.metadata, kKgRelations);
            g::ChunkNode c;
            c.id = to_utf8(require_str(n.id, "a node id"));
            c.text = to_utf8(require_str(n.text, "a node text"));
            // ref_doc_id wins. Otherwise a string "document_id" entry in the metadata is used.
            // Otherwise the chunk belongs to no document.
            if (!n.ref_doc_id.is_none()) c.document_id = to_utf8(require_str(n.ref_doc_id, "a document id"));
            else if (PyObject* d = PyDict_GetItemString(n.metadata.ptr(), "document_id"); d && PyUnicode_Check(d))
                c.document_id = to_utf8(d);
            c.properties_json = properties_json(n.metadata);
            c.embedding = floats_of(n.embedding);
            if (found_nodes && !found_nodes.is_none())
                for (py::handle e : py::iter(found_nodes)) {
                    if (py::isinstance<TextNode>(e)) continue;  // chunks are written from the node list
                    g::EntityNode entity = entity_of(e);
                    // Every entity found in this node gets a mention of this chunk, which cascade
                    // deletion later follows.
                    b.batch.mentions.push_back({entity.id, c.id});
                    b.batch.entities.push_back(std::move(entity));
                }
            if (found_relations && !found_relations.is_none())
                for (py::handle r : py::iter(found_relations)) b.batch.relations.push_back(relation_of(r, c.id));
            b.batch.chunks.push_back(std::move(c));
        } else if (py::isinstance<Relation>(item) || (py::hasattr(item, "source_id") && py::hasattr(item, "target_id"))) {
            b.batch.relations.push_back(relation_of(item, ""));
        } else {
            g::EntityNode entity = entity_of(item);
            // A standalone entity whose properties carry a string "triplet_source_id" is linked to
            // that chunk by a mention.
            std::string source = triplet_source_of(attr_or(item, "properties", py::none()));
            if (!source.empty()) b.batch.mentions.push_back({entity.id, source});
            b.batch.entities.push_back(std::move(entity));
        }
    }
    return b;
}

// An empty text gives an empty dict, so reads never hand back None for properties.
py::object loads_or_empty(const std::string& text) {
    if (text.empty()) return py::dict();
    return orvant::pybind::json_loads(text);
}

py::object chunk_to_py(const g::ChunkNode& c) {
    // Read chunks come back with MetadataMode.ALL and empty relationships, because the stores keep
    // neither. An empty document id becomes None.
    TextNode n{from_utf8(c.id), from_utf8(c.text), loads_or_empty(c.properties_json),
               py::cast(MetadataMode::ALL), c.document_id.empty() ? py::none() : py::object(from_utf8(c.document_id)),
               py::dict(), floats_to_py(c.embedding)};
    return py::cast(std::move(n));
}

py::object entity_to_py(const g::EntityNode& e) {
    return py::cast(EntityNode{from_utf8(e.id), from_utf8(e.label), loads_or_empty(e.properties_json),
                               floats_to_py(e.embedding)});
}

py::object relation_to_py(const g::Relation& r) {
    py::object props = loads_or_empty(r.properties_json);
    // The source chunk is put back as "triplet_source_id", so the relation passed to make_batch
    // again (where relation_of gets "") links to the same chunk.
    if (!r.source_chunk.empty()) props[kTripletSource] = from_utf8(r.source_chunk);
    return py::cast(Relation{from_utf8(r.label), from_utf8(r.source_id), from_utf8(r.target_id), props});
}

// Appends to the list under `key` in a node's metadata (made when missing).
void append_found(TextNode& n, const char* key, py::object item) {
    // When the key is missing, a new list is stored in the dict. The dict's reference keeps that
    // list alive after `fresh` goes out of scope.
    PyObject* list = PyDict_GetItemString(n.metadata.ptr(), key);
    if (!list) {
        py::list fresh;
        PyDict_SetItemString(n.metadata.ptr(), key, fresh.ptr());
        list = fresh.ptr();
    }
    // An existing value that is not a list, such as a tuple, raises TypeError instead of being
    // replaced.
    if (!PyList_Check(list)) throw py::type_error(std::string("node metadata '") + key + "' must be a list");
    if (PyList_Append(list, item.ptr()) < 0) throw py::error_already_set();
}

TextNode& text_node(py::handle o) {
    if (!py::isinstance<TextNode>(o))
        throw py::type_error(std::string("expected a TextNode, not ") + Py_TYPE(o.ptr())->tp_name);
    return o.cast<TextNode&>();
}

// The id a node relationship points at: a string, or an object with node_id.
py::object related_id(py::handle v) {
    // A relationship value is either the related id itself or an object carrying it as node_id.
    if (PyUnicode_Check(v.ptr())) return py::reinterpret_borrow<py::object>(v);
    return require_str(v.attr("node_id"), "a related node id");
}

}  // namespace

ORVANT_BINDINGS(graph, 22) {
    auto sub = orvant::pybind::submodule(m, "platform.graph");

    py::enum_<MetadataMode>(sub, "MetadataMode", "Which metadata a node's content shows.")
        .value("ALL", MetadataMode::ALL)
        .value("EMBED", MetadataMode::EMBED)
        .value("LLM", MetadataMode::LLM)
        .value("NONE", MetadataMode::NONE);

    py::class_<TextNode>(sub, "TextNode", "A text and its metadata, as a node of the graph.")
        .def(py::init([](py::object id, py::object text, py::object metadata, py::object mode, py::object ref_doc_id,
                         py::object relationships, py::object embedding) {
                 TextNode n;
                 // Without an id, the node gets a fresh one from new_node_id.
                 n.id = id.is_none() ? py::object(from_utf8(g::new_node_id())) : require_str(id, "a node id");
                 n.text = require_str(text, "a node text");
                 n.metadata = dict_or_new(metadata, "node metadata");
                 n.metadata_mode = py::cast(mode.is_none() ? MetadataMode::ALL : mode_of(mode));
                 n.ref_doc_id = ref_doc_id.is_none() ? py::none() : require_str(ref_doc_id, "a document id");
                 n.relationships = dict_or_new(relationships, "node relationships");
                 n.embedding = embedding;
                 return n;
             }),
             py::kw_only(), py::arg("id_") = py::none(), py::arg("text") = py::str(""), py::arg("metadata") = py::none(),
             py::arg("metadata_mode") = py::none(), py::arg("ref_doc_id") = py::none(),
             py::arg("relationships") = py::none(), py::arg("embedding") = py::none())
        .def_property("id_", [](const TextNode& n) { return n.id; },
                      [](TextNode& n, py::object v) { n.id = require_str(v, "a node id"); })
        .def_property_readonly("node_id", [](const TextNode& n) { return n.id; })
        .def_property("text", [](const TextNode& n) { return n.text; },
                      [](TextNode& n, py::object v) { n.text = require_str(v, "a node text"); })
        .def_property("metadata", [](const TextNode& n) { return n.metadata; },
                      [](TextNode& n, py::object v) { n.metadata = dict_or_new(v, "node metadata"); })
        .def_property("metadata_mode", [](const TextNode& n) { return n.metadata_mode; },
                      [](TextNode& n, py::object v) { n.metadata_mode = py::cast(mode_of(v)); })
        .def_property("ref_doc_id", [](const TextNode& n) { return n.ref_doc_id; },
                      [](TextNode& n, py::object v) {
                          n.ref_doc_id = v.is_none() ? py::none() : require_str(v, "a document id");
                      })
        .def_property("relationships", [](const TextNode& n) { return n.relationships; },
                      [](TextNode& n, py::object v) { n.relationships = dict_or_new(v, "node relationships"); })
        .def_readwrite("embedding", &TextNode::embedding)
        .def("get_content", [](const TextNode& n, py::object mode) {
                 // A mode passed to the call overrides the node's own mode, for this call only.
                 MetadataMode m = mode_of(mode.is_none() ? n.metadata_mode : mode);
                 return from_utf8(content_of(n, m));
             }, py::arg("metadata_mode") = py::none(),
             "The text, after one \"key: value\" line per metadata entry (none for MetadataMode.NONE).")
        .def("__repr__", [](const TextNode& n) {
            std::string text = to_utf8(n.text);
            if (text.size() > 40) text = text.substr(0, 40) + "...";
            return "TextNode(id_=" + to_utf8(py::repr(n.id)) + ", text=" + to_utf8(py::repr(from_utf8(text))) + ")";
        });

    // Name, label and properties are read-only after construction; only the embedding can be
    // replaced. Both id and name return the name object.
    py::class_<EntityNode>(sub, "EntityNode", "A named thing found in the texts; its name is its id.")
        .def(py::init([](py::object name, py::object label, py::object properties, py::object embedding) {
                 return EntityNode{require_str(name, "an entity name"), require_str(label, "an entity label"),
                                   dict_or_new(properties, "entity properties"), embedding};
             }),
             py::kw_only(), py::arg("name"), py::arg("label") = py::str("entity"), py::arg("properties") = py::none(),
             py::arg("embedding") = py::none())
        .def_property_readonly("id", [](const EntityNode& e) { return e.name; })
        .def_property_readonly("name", [](const EntityNode& e) { return e.name; })
        .def_property_readonly("label", [](const EntityNode& e) { return e.label; })
        .def_property_readonly("properties", [](const EntityNode& e) { return e.properties; })
        .def_readwrite("embedding", &EntityNode::embedding)
        .def("__repr__", [](const EntityNode& e) {
            return "EntityNode(name=" + to_utf8(py::repr(e.name)) + ", label=" + to_utf8(py::repr(e.label)) + ")";
        });

    py::class_<Relation>(sub, "Relation", "A labelled edge from one node id to another.")
        .def(py::init([](py::object label, py::object source_id, py::object target_id, py::object properties) {
                 return Relation{require_str(label, "a relation label"), require_str(source_id, "a relation source id"),
                                 require_str(target_id, "a relation target id"),
                                 dict_or_new(properties, "relation properties")};
             }),
             py::kw_only(), py::arg("label"), py::arg("source_id"), py::arg("target_id"),
             py::arg("properties") = py::none())
        .def_property_readonly("label", [](const Relation& r) { return r.label; })
        .def_property_readonly("source_id", [](const Relation& r) { return r.source_id; })
        .def_property_readonly("target_id", [](const Relation& r) { return r.target_id; })
        .def_property_readonly("properties", [](const Relation& r) { return r.properties; })
        .def("__repr__", [](const Relation& r) {
            return "Relation(" + to_utf8(py::repr(r.source_id)) + " -[" + to_utf8(r.label) + "]-> " +
                   to_utf8(py::repr(r.target_id)) + ")";
        });

    py::class_<Batch>(sub, "GraphBatch", "What one insertion writes.")
        .def_property_readonly("chunk_count", [](const Batch& b) { return b.batch.chunks.size(); })
        .def_property_readonly("entity_count", [](const Batch& b) { return b.batch.entities.size(); })
        .def_property_readonly("relation_count", [](const Batch& b) { return b.batch.relations.size(); })
        .def("entity_names", [](const Batch& b) {
            py::list out;
            for (const auto& e : b.batch.entities) out.append(from_utf8(e.id));
            return out;
        })
        .def("set_entity_embeddings", [](Batch& b, py::handle embeddings) {
            size_t i = 0;
            for (py::handle e : py::iter(embeddings)) {
                if (i >= b.batch.entities.size()) break;
                b.batch.entities[i++].embedding = floats_of(e);
            }
            if (i != b.batch.entities.size()) throw py::value_error("one embedding is needed per entity");
        });
    sub.def("make_batch", &make_batch, py::arg("items"));

    py::class_<g::PropertyGraphStore>(sub, "PropertyGraphStore")
        .def("write", [](g::PropertyGraphStore& s, const Batch& b) {
            // The batch holds only C++ data, so the store works without the GIL and other Python
            // threads can run meanwhile.
            orvant::pybind::ReleasedGil release;
            s.write(b.batch);
        })
        .def("delete_ids", [](g::PropertyGraphStore& s, py::handle ids) {
            // Ids are converted while the GIL is still held, because conversion reads Python
            // objects.
            auto v = ids_of(ids);
            orvant::pybind::ReleasedGil release;
            s.delete_ids(v);
        })
        .def("cascade_delete", [](g::PropertyGraphStore& s, py::handle ids) {
            auto v = ids_of(ids);
            orvant::pybind::ReleasedGil release;
            s.cascade_delete(v);
        })
        .def("delete_by_document_id", [](g::PropertyGraphStore& s, py::handle document_id, bool cascade) {
            std::string d = to_utf8(require_str(document_id, "document_id"));
            orvant::pybind::ReleasedGil release;
            s.delete_by_document_id(d, cascade);
        })
        .def("chunks", [](g::PropertyGraphStore& s, py::handle ids) {
            // An empty list also reaches the store as no ids, so chunks([]) returns every chunk,
            // just like None.
            auto v = ids.is_none() ? std::vector<std::string>() : ids_of(ids);
            std::vector<g::ChunkNode> rows;
            {
                orvant::pybind::ReleasedGil release;
                rows = s.chunks(v);
            }
            // Python objects are built only after the GIL is taken back at the end of the block
            // above.
            py::list out;
            for (const auto& c : rows) out.append(chunk_to_py(c));
            return out;
        })
        .def("entities", [](g::PropertyGraphStore& s, py::handle ids) {
            auto v = ids.is_none() ? std::vector<std::string>() : ids_of(ids);
            std::vector<g::EntityNode> rows;
            {
                orvant::pybind::ReleasedGil release;
                rows = s.entities(v);
            }
            py::list out;
            for (const auto& e : rows) out.append(entity_to_py(e));
            return out;
        })
        .def("relations", [](g::PropertyGraphStore& s) {
            std::vector<g::Relation> rows;
            {
                orvant::pybind::ReleasedGil release;
                rows = s.relations();
            }
            py::list out;
            for (const auto& r : rows) out.append(relation_to_py(r));
            return out;
        })
        .def("document_chunk_ids", [](g::PropertyGraphStore& s, py::handle document_id) {
            std::string d = to_utf8(require_str(document_id, "document_id"));
            orvant::pybind::ReleasedGil release;
            return s.document_chunk_ids(d);
        });

    // Any object to_utf8 accepts serves as the path; the file is opened by the store's
    // constructor.
    py::class_<g::SQLiteGraphStore, g::PropertyGraphStore>(sub, "SQLiteGraphStore")
        .def(py::init([](py::handle path) { return new g::SQLiteGraphStore(to_utf8(path)); }), py::arg("path"))
        .def("close", &g::SQLiteGraphStore::close, py::call_guard<orvant::pybind::ReleasedGil>());

    // The timeout is in seconds. run turns it into milliseconds, and any value of zero or below is
    // passed on as 0.
    py::class_<g::Neo4jGraphStore, g::PropertyGraphStore>(sub, "Neo4jGraphStore")
        .def(py::init([](py::handle url, py::handle username, py::handle password, py::handle database, long timeout) {
                 g::Neo4jSettings s;
                 s.url = to_utf8(require_str(url, "url"));
                 s.username = to_utf8(require_str(username, "username"));
                 s.password = to_utf8(require_str(password, "password"));
                 s.database = to_utf8(require_str(database, "database"));
                 s.timeout_seconds = timeout;
                 return new g::Neo4jGraphStore(std::move(s));
             }),
             py::arg("url"), py::arg("username"), py::arg("password"), py::arg("database"), py::arg("timeout"));

    // Turns each node relationship into a RELATION from the node to the related id, labelled with
    // the relationship's key. A string key is used as it is; otherwise its "name" attribute, else
    // str(key). A list or tuple value gives one relation per item, and None gives none. The
    // relations wait in "kg_relations" until make_batch links them to this node's chunk.
    sub.def("add_implicit_paths", [](py::handle nodes) {
        for (py::handle o : py::iter(nodes)) {
            TextNode& n = text_node(o);
            for (auto [kind, related] : py::reinterpret_borrow<py::dict>(n.relationships)) {
                py::object label = PyUnicode_Check(kind.ptr()) ? py::reinterpret_borrow<py::object>(kind)
                                                               : py::object(attr_or(kind, "name", py::str(kind)));
                label = py::str(label);
                auto add = [&](py::handle target) {
                    append_found(n, kKgRelations,
                                 py::cast(Relation{label, n.id, related_id(target), py::dict()}));
                };
                if (PyList_Check(related.ptr()) || PyTuple_Check(related.ptr()))
                    for (py::handle t : related) add(t);
                else if (!related.is_none())
                    add(related);
            }
        }
    }, py::arg("nodes"), "Adds one relation per node relationship to each node's found relations.");

    sub.def("triplet_prompt", [](py::handle text, int max_triplets, std::vector<std::string> entity_types,
                                 std::vector<std::string> relation_types) {
        return from_utf8(g::triplet_prompt(to_utf8(require_str(text, "a node text")), max_triplets, entity_types,
                                           relation_types));
    });
    // The answer is parsed without the GIL, since parsing works only on C++ strings. Each triplet
    // adds a head entity, a tail entity and one relation between them to the node's found lists.
    // The return value is the number of triplets read.
    sub.def("attach_triplets", [](py::handle node, py::handle answer, int max_triplets) {
        TextNode& n = text_node(node);
        std::string text = to_utf8(require_str(answer, "the language model's answer"));
        std::vector<g::Triplet> triplets;
        {
            orvant::pybind::ReleasedGil release;
            triplets = g::parse_triplets(text, max_triplets);
        }
        for (const g::Triplet& t : triplets) {
            py::str head = from_utf8(t.head), tail = from_utf8(t.tail);
            // Names repeated across triplets are appended again each time. The store's replacement
            // by name keeps one entity, with the type written last.
            append_found(n, kKgNodes, py::cast(EntityNode{head, from_utf8(t.head_type), py::dict(), py::none()}));
            append_found(n, kKgNodes, py::cast(EntityNode{tail, from_utf8(t.tail_type), py::dict(), py::none()}));
            append_found(n, kKgRelations, py::cast(Relation{from_utf8(t.relation), head, tail, py::dict()}));
        }
        return triplets.size();
    }, py::arg("node"), py::arg("answer"), py::arg("max_triplets"),
       "Reads the triplets of a language model's answer into the node's found entities and relations.");

    // Every argument is checked and copied under the GIL. Only the request itself runs with the
    // GIL released.
    sub.def("chat_complete", [](py::handle api_base, py::handle api_key, py::handle model, double temperature,
                                long timeout, py::handle prompt) {
        g::ChatSettings s;
        s.api_base = to_utf8(require_str(api_base, "api_base"));
        s.api_key = to_utf8(require_str(api_key, "api_key"));
        s.model = to_utf8(require_str(model, "model"));
        s.temperature = temperature;
        s.timeout_seconds = timeout;
        std::string p = to_utf8(require_str(prompt, "prompt"));
        std::string answer;
        {
            orvant::pybind::ReleasedGil release;
            answer = g::chat_complete(s, p);
        }
        return from_utf8(answer);
    });
}
