// What the chunkers share: element records (model::Record) read from and given back as values, with
// the chunkers' own error for a record the element model would refuse, metadata copies and the
// SHA-256 digests behind file ids.
#pragma once

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "model/record.h"
#include "value/value.h"

namespace orvant::chunker {

using Record = model::Record;
using Records = model::Records;
using Metadata = model::Metadata;
using Sources = std::span<const Record>;

// A record that the element model would refuse (not a dict, a missing entry, metadata without a
// string source, source_type or loaded_datetime, a text or structure that is not a string). The
// binding layer lets the element model raise its own error for it.
struct RecordError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A metadata key read as required but absent; the binding layer raises AttributeError.
struct MissingMetadataKey : std::runtime_error {
    explicit MissingMetadataKey(std::string_view key);
};

Record record_from_value(const Value& v);
Records records_from_value(const Value& list);
Value record_to_value(Record r);
Value records_to_value(Records records);

// A new metadata holding only source, source_type and loaded_datetime of `metadata` (none where
// absent).
Metadata base_metadata(const Metadata& metadata);

// Metadata value for a key that must be there (MissingMetadataKey otherwise).
const Value& required(const Metadata& metadata, std::string_view key);

// Lowercase hexadecimal SHA-256 of the UTF-8 bytes of the parts joined with `separator`.
std::string sha256_hex(const std::vector<std::string_view>& parts, std::string_view separator = {});

}  // namespace orvant::chunker
