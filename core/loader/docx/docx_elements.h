// Element lists of the DOCX loaders: element records whose metadata several elements share until
// one is changed (every element of one style, the pieces of one split element).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

#include "loader/loader_utils.h"
#include "model/record.h"
#include "value/value.h"

namespace orvant::loader::docx {

using LoadedElement = model::Record;
using Elements = model::Records;
using Metadata = model::Metadata;

// A new metadata map: the base map's fields, then `key` = `value`.
Metadata metadata_with(const Metadata& base, keys::KeyId key, Value value);

// Metadata maps of text elements, the base map plus `style_name`: one map per style, shared by
// every element of that style (a document may hold millions of paragraphs and a handful of
// styles).
class StyleMetadata {
public:
    explicit StyleMetadata(const Metadata& base) : base_(base) {}
    Metadata get(const std::optional<std::string>& style, bool none_as_empty);

private:
    const Metadata& base_;
    std::optional<Metadata> none_;
    std::unordered_map<std::string, Metadata> named_;
};

// The table element of rows of cell texts: blank cells cut off the row ends, blank rows dropped,
// rows padded to the longest; text = the pipe table (column and row numbers from 0), raw_table =
// the same rows. An "uncategorized" element with empty text when no cell is non-blank.
LoadedElement table_element(const orvant::loader::Table& rows, const Metadata& base);

// One element record per element, in order, each with its own metadata map.
Value to_records(const Elements& elements);

}  // namespace orvant::loader::docx
