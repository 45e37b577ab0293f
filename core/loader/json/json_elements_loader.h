// Saved-elements JSON: giving reloaded element (or chunk) records a new file id, with their chunk
// links re-prefixed to match.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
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

// A saved-elements file that holds no list of element records. The message names the file, the
// record (by its index) when the fault is in one, and what is wrong; `kind` says which of the host's
// errors the fault stands for: a record without one of its keys (the element model's KeyError), a
// value of the wrong kind (its TypeError), a value the record model refuses (its ValidationError),
// text that is not JSON (json.JSONDecodeError), JSON nested deeper than the reader goes
// (RecursionError) or bytes that are not UTF-8 (UnicodeDecodeError).
// `cause` is that error as the reader or the element model raised it, when there is one.
struct SavedRecordsError : std::invalid_argument {
    enum class Kind { MissingKey, WrongKind, BadValue, NotJson, TooDeep, NotUtf8 };
    SavedRecordsError(Kind kind, const std::string& message) : std::invalid_argument(message), kind(kind) {}
    Kind kind;
    std::exception_ptr cause;
};

// Throws SavedRecordsError for the first fault in the content of the saved-elements file `file`, in
// the order the element model meets them: content that is not an array; then, record by record, a
// record that is not an object, a missing "text", "structure" or "metadata", a metadata value that
// is not an object, a "source", "source_type" or "loaded_datetime" of the metadata that is missing
// or not a string, a "text" or "structure" that is not a string. Content with no such fault passes.
void check_saved_records(const Value& content, std::string_view file);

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
