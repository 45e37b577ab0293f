/*
 * Rewrites the file id in element records' metadata, and checks that a parsed JSON file holds
 * saved element records before they are loaded. file_id_changes works out the new file id and the
 * new chunk links for one record's metadata. update_records_file_id writes those changes into
 * every record. check_saved_records throws a SavedRecordsError at the first record or field that
 * does not fit, with a message that names the file and the record's index.
 */
#include "loader/json/json_elements_loader.h"

#include "model/metadata_keys.h"

namespace orvant::loader::json_elements {

// Returns only the keys to set; the given metadata is not touched. file_id is always among them,
// so applying the result to a record with no file id adds one.
model::Metadata file_id_changes(const model::Metadata& metadata, const Value& new_file_id) {
    model::Metadata changes;
    // An absent key reads as this default Value, so a missing key and a falsy value are handled
    // the same way.
    static const Value none;
    constexpr keys::KeyId file_id = keys::id(keys::file_id);
    const Value* given = metadata.find(file_id);
    const Value& old_id = given ? *given : none;
    changes.set(file_id, new_file_id);
    // With no truthy old id there is no prefix to swap, so the links are left as they are.
    if (!old_id.truthy()) return changes;
    for (keys::KeyId key : chunk_relation_metadata) {
        const Value* found = metadata.find(key);
        const Value& link = found ? *found : none;
        if (!link.truthy()) continue;
        // The three type checks run only for a truthy link, in this order, and their messages read
        // like Python's. A record with no links therefore never fails here, even with a non-string
        // id.
        if (!link.is_str())
            throw LinkValueError(std::string("'") + link.type_name() + "' object has no attribute 'removeprefix'");
        if (!old_id.is_str())
            throw FileIdTypeError(std::string("removeprefix() argument must be str, not ") + old_id.type_name());
        if (!new_file_id.is_str())
            throw FileIdTypeError(std::string("unsupported operand type(s) for +: '") + new_file_id.type_name() +
                                  "' and 'str'");
        std::string_view rest = link.as_str();
        const std::string& old = old_id.as_str();
        // Only a leading old id is replaced. With old "doc", new "new" and link "doc-7", the
        // result is "new-7". A link "x-7" becomes "newx-7", because the new id is prepended either
        // way.
        if (rest.substr(0, old.size()) == old) rest.remove_prefix(old.size());
        changes.set(key, Value(new_file_id.as_str() + std::string(rest)));
    }
    return changes;
}

namespace {

// A value's kind as JSON names it.
std::string json_kind(const Value& v) {
    // Int, BigInt and Float all read as "number". List, Tuple and Grid all read as "array".
    switch (v.kind()) {
        case Value::Kind::None: return "null";
        case Value::Kind::Bool: return "boolean";
        case Value::Kind::Int:
        case Value::Kind::BigInt:
        case Value::Kind::Float: return "number";
        case Value::Kind::Str: return "string";
        case Value::Kind::List:
        case Value::Kind::Tuple:
        case Value::Kind::Grid: return "array";
        case Value::Kind::Dict: return "object";
        case Value::Kind::Opaque: break;
    }
    return "value of another kind";
}

}  // namespace

void check_saved_records(const Value& content, std::string_view file) {
    using Kind = SavedRecordsError::Kind;
    const std::string name(file);
    // Any sequence kind is accepted, so a tuple passes as well as a list.
    if (!content.is_sequence())
        throw SavedRecordsError(Kind::WrongKind, name + " holds a JSON " + json_kind(content) +
                                                     ", not an array of element records");
    const std::vector<Value>& records = content.items();
    for (size_t i = 0; i < records.size(); ++i) {
        const std::string record = name + ": the record at index " + std::to_string(i);
        if (!records[i].is_dict())
            throw SavedRecordsError(Kind::WrongKind, record + " is a JSON " + json_kind(records[i]) +
                                                         ", not an object with \"text\", \"structure\" and \"metadata\"");
        const Dict& d = records[i].as_dict();
        for (const char* key : {"text", "structure", "metadata"})
            if (!d.contains(key)) throw SavedRecordsError(Kind::MissingKey, record + " has no \"" + key + "\"");
        const Value& metadata = d.at("metadata");
        if (!metadata.is_dict())
            throw SavedRecordsError(Kind::WrongKind, record + " has a JSON " + json_kind(metadata) +
                                                         " as its \"metadata\", not an object");
        // The record model builds the metadata before it takes the text and the structure.
        const Dict& fields = metadata.as_dict();
        for (std::string_view key : {keys::source, keys::source_type, keys::loaded_datetime}) {
            const std::string quoted = "\"" + std::string(key) + "\"";
            const Value* v = fields.find(key);
            if (!v) throw SavedRecordsError(Kind::BadValue, record + " has no " + quoted + " in its \"metadata\"");
            if (!v->is_str())
                throw SavedRecordsError(Kind::BadValue, record + " has a JSON " + json_kind(*v) + " as the " + quoted +
                                                            " of its \"metadata\", not a string");
        }
        // Checked last, so a record with a bad metadata field and a non-string text reports the
        // metadata field.
        for (const char* key : {"text", "structure"})
            if (const Value& v = d.at(key); !v.is_str())
                throw SavedRecordsError(Kind::BadValue, record + " has a JSON " + json_kind(v) + " as its \"" + key +
                                                            "\", not a string");
    }
}

void update_records_file_id(model::Records& records, const Value& new_file_id) {
    // Each record gets its own changes, because the links are rebuilt from that record's old id.
    for (model::Record& record : records)
        for (const auto& change : file_id_changes(record.metadata, new_file_id))
            record.metadata.set(change.key, change.value);
}

}  // namespace orvant::loader::json_elements
