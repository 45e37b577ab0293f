// Saved-elements JSON: giving reloaded element (or chunk) records a new file id, with their chunk
// links re-prefixed to match.
#pragma once

#include <stdexcept>
#include <string_view>

#include "model/record.h"

namespace orvant::loader::json_elements {

inline constexpr std::string_view expected_extension = "JSON";
inline constexpr std::string_view loader_name = "JSON Elements Loader";

// A link value that is set but is not text (it cannot be re-prefixed); the host raises
// AttributeError here.
struct LinkValueError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};
// A new or old file id that is not text where a link has to be re-prefixed (TypeError).
struct FileIdTypeError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// The chunk link keys a new file id re-prefixes, in the order they are visited.
inline constexpr keys::KeyId chunk_relation_metadata[] = {keys::id(keys::chunk_id), keys::id(keys::next_chunk),
                                                          keys::id(keys::previous_chunk), keys::id(keys::parent_chunk),
                                                          keys::id(keys::children_chunk)};

// The metadata keys to set so that a record with this metadata takes `new_file_id`: always
// file_id; when the old file_id is set, every set chunk link (chunk_id, next_chunk,
// previous_chunk, parent_chunk, children_chunk) becomes new_file_id + the link without one
// leading old id. Unset links are neither changed nor added.
model::Metadata file_id_changes(const model::Metadata& metadata, const Value& new_file_id);

// Applies file_id_changes to every record, in order.
void update_records_file_id(model::Records& records, const Value& new_file_id);

}  // namespace orvant::loader::json_elements
