/*
 * Converts element records to and from generic Values, and turns the element model's KeyError,
 * TypeError and ValidationError into a single RecordError. It also builds the reduced metadata
 * that new chunks start from, reads metadata entries that must be present, and hashes text parts
 * with SHA-256. The functions share no state and can be called in any order.
 */
#include "chunker/chunk_record.h"

#include <memory>

#include "model/metadata_keys.h"
#include "utils/sha256.h"

namespace orvant::chunker {

// The message names the ElementMetadata type and the missing key, in the wording of a host
// missing-attribute error.
MissingMetadataKey::MissingMetadataKey(std::string_view key)
    : std::runtime_error("'ElementMetadata' object has no attribute '" + std::string(key) + "'") {}

Record record_from_value(const Value& v) {
    try {
        return model::record_from_value(Value(v));
    } catch (const model::KeyError& e) {
        // The KeyError text is prefixed, so the message reads as a record lacking that entry.
        throw RecordError(std::string("element record without ") + e.what());
    } catch (const model::TypeError& e) {
        throw RecordError(e.what());
    } catch (const model::ValidationError& e) {
        throw RecordError(e.what());
    }
}

Records records_from_value(const Value& list) {
    // Input that is not a sequence is refused before any element is read, and the message names
    // its type.
    if (!list.is_sequence()) throw RecordError(std::string("element records of type ") + list.type_name());
    Records out;
    out.reserve(list.items().size());
    // Conversion stops at the first refused element. Its RecordError propagates, so no partial
    // list is returned.
    for (const Value& v : list.items()) out.push_back(record_from_value(v));
    return out;
}

Value record_to_value(Record r) { return model::to_value(std::move(r)); }

Value records_to_value(Records records) { return model::to_value(std::move(records)); }

Metadata base_metadata(const Metadata& metadata) {
    Metadata d;
    d.reserve(3);
    for (keys::KeyId k : {keys::source_id, keys::source_type_id, keys::loaded_datetime_id}) {
        const Value* v = metadata.find(k);
        // A key absent from the input still gets an empty Value, so the result always holds these
        // three keys in this order.
        d.append(k, v ? *v : Value());
    }
    return d;
}

const Value& required(const Metadata& metadata, std::string_view key) {
    const Value* v = metadata.find(key);
    if (!v) throw MissingMetadataKey(key);
    return *v;
}

std::string sha256_hex(const std::vector<std::string_view>& parts, std::string_view separator) {
    utils::Sha256 digest;
    for (size_t i = 0; i < parts.size(); ++i) {
        // The separator goes only between parts: for example, {"a", "b"} with "\n" hashes the
        // bytes of "a\nb".
        if (i > 0) digest.update(separator);
        digest.update(parts[i]);
    }
    return digest.hex();
}

}  // namespace orvant::chunker
