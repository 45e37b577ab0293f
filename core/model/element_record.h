// Element records as the core builds and reads them: a Dict with "text", "structure" and
// "metadata" (a Dict holding "source", "source_type", "loaded_datetime", then the extra keys in the
// order they were first set). This is exactly what Element.to_list_dict gives Python callers.
#pragma once

#include <string>

#include "model/element_constants.h"
#include "value/value.h"

namespace orvant::model {

// Metadata holding the three declared fields, in their order.
Dict make_metadata(std::string source, std::string source_type, std::string loaded_datetime);

// An element record; the metadata is taken as given (extra keys keep their order).
Value make_record(std::string text, Dict metadata, std::string structure = std::string(structure::uncategorized_text));

// Parts of a record (std::out_of_range naming the key when one is missing, std::bad_variant_access
// when it has the wrong kind).
const std::string& record_text(const Value& record);
const std::string& record_structure(const Value& record);
const Dict& record_metadata(const Value& record);
Dict& record_metadata(Value& record);

}  // namespace orvant::model
