/*
 * Builds and reads element records stored as Value dicts. make_metadata and make_record set their
 * keys in a fixed order, and the tests show that order is kept. The accessors look parts up by
 * key, so a missing key or a wrong value kind surfaces as an exception.
 */
#include "model/element_record.h"

#include <utility>

#include "model/metadata_keys.h"

namespace orvant::model {

Dict make_metadata(std::string source, std::string source_type, std::string loaded_datetime) {
    Dict md;
    md.set(keys::source, Value(std::move(source)));
    md.set(keys::source_type, Value(std::move(source_type)));
    md.set(keys::loaded_datetime, Value(std::move(loaded_datetime)));
    return md;
}

Value make_record(std::string text, Dict metadata, std::string structure) {
    Dict rec;
    // Room is made for exactly the three keys set below.
    rec.reserve(3);
    rec.set(keys::text, Value(std::move(text)));
    rec.set(keys::structure, Value(std::move(structure)));
    rec.set(keys::metadata, Value(std::move(metadata)));
    return Value(std::move(rec));
}

const std::string& record_text(const Value& record) { return record.as_dict().at(keys::text).as_str(); }

const std::string& record_structure(const Value& record) { return record.as_dict().at(keys::structure).as_str(); }

const Dict& record_metadata(const Value& record) { return record.as_dict().at(keys::metadata).as_dict(); }

Dict& record_metadata(Value& record) {
    // Uses find rather than at, so a missing key throws this out_of_range with a message naming
    // "metadata".
    Value* md = record.as_dict().find(keys::metadata);
    if (!md) throw std::out_of_range("element record without \"metadata\"");
    return md->as_dict();
}

}  // namespace orvant::model
