#include "chunker/chunk_record.h"

#include <memory>

#include "model/metadata_keys.h"
#include "utils/sha256.h"

namespace orvant::chunker {

namespace {

const std::string_view kDeclared[] = {keys::source, keys::source_type, keys::loaded_datetime};

const std::string& string_entry(const Dict& d, std::string_view key, const char* what) {
    const Value* v = d.find(key);
    if (!v) throw RecordError(std::string(what) + " without " + std::string(key));
    if (!v->is_str()) throw RecordError(std::string(what) + " with a " + v->type_name() + " " + std::string(key));
    return v->as_str();
}

}  // namespace

MissingMetadataKey::MissingMetadataKey(std::string_view key)
    : std::runtime_error("'ElementMetadata' object has no attribute '" + std::string(key) + "'") {}

Record record_from_value(const Value& v) {
    if (!v.is_dict()) throw RecordError(std::string("element record of type ") + v.type_name());
    const Dict& d = v.as_dict();
    Record r;
    r.text = string_entry(d, keys::text, "element record");
    r.structure = string_entry(d, keys::structure, "element record");
    const Value* md = d.find(keys::metadata);
    if (!md) throw RecordError("element record without metadata");
    if (!md->is_dict()) throw RecordError("element record whose metadata is not a mapping");
    const Dict& m = md->as_dict();
    r.metadata.reserve(m.size());
    for (std::string_view k : kDeclared) r.metadata.set(k, string_entry(m, k, "metadata"));
    for (const auto& [key, value] : m) {
        if (key.is_str() && (key.as_str() == kDeclared[0] || key.as_str() == kDeclared[1] ||
                             key.as_str() == kDeclared[2]))
            continue;
        r.metadata.set(key, value);
    }
    return r;
}

Records records_from_value(const Value& list) {
    if (!list.is_sequence()) throw RecordError(std::string("element records of type ") + list.type_name());
    Records out;
    out.reserve(list.items().size());
    for (const Value& v : list.items()) out.push_back(record_from_value(v));
    return out;
}

Value record_to_value(Record r) {
    Dict d;
    d.reserve(3);
    d.set(keys::text, Value(std::move(r.text)));
    d.set(keys::structure, Value(std::move(r.structure)));
    d.set(keys::metadata, Value(std::move(r.metadata)));
    return Value(std::move(d));
}

Value records_to_value(Records records) {
    std::vector<Value> out;
    out.reserve(records.size());
    for (Record& r : records) out.push_back(record_to_value(std::move(r)));
    return Value(std::move(out));
}

Dict base_metadata(const Dict& metadata) {
    Dict d;
    for (std::string_view k : kDeclared) {
        const Value* v = metadata.find(k);
        d.set(k, v ? *v : Value());
    }
    return d;
}

const Value& required(const Dict& metadata, std::string_view key) {
    const Value* v = metadata.find(key);
    if (!v) throw MissingMetadataKey(key);
    return *v;
}

std::string sha256_hex(const std::vector<std::string_view>& parts, std::string_view separator) {
    utils::Sha256 digest;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) digest.update(separator);
        digest.update(parts[i]);
    }
    return digest.hex();
}

}  // namespace orvant::chunker
