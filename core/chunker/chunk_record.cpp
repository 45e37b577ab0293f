#include "chunker/chunk_record.h"

#include <openssl/evp.h>

#include <memory>

#include "model/metadata_keys.h"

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
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0 && !separator.empty()) EVP_DigestUpdate(ctx.get(), separator.data(), separator.size());
        EVP_DigestUpdate(ctx.get(), parts[i].data(), parts[i].size());
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &n);
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (unsigned int i = 0; i < n; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

}  // namespace orvant::chunker
