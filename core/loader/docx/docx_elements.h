// Element lists of the DOCX loaders, before they become element records: text, structure and a
// metadata map that several elements may share (the pieces of one split element do).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

#include "loader/loader_utils.h"
#include "value/value.h"

namespace orvant::loader::docx {

struct LoadedElement {
    std::string text;
    std::string structure;
    std::shared_ptr<Dict> metadata;
};
using Elements = std::vector<LoadedElement>;

// A new metadata map: the base map's fields, then `key` = `value`.
std::shared_ptr<Dict> metadata_with(const Dict& base, std::string_view key, Value value);

// Metadata maps of text elements, the base map plus `style_name`: one map per style, shared by
// every element of that style (a document may hold millions of paragraphs and a handful of
// styles).
class StyleMetadata {
public:
    explicit StyleMetadata(const Dict& base) : base_(base) {}
    std::shared_ptr<Dict> get(const std::optional<std::string>& style, bool none_as_empty);

private:
    const Dict& base_;
    std::shared_ptr<Dict> none_;
    std::unordered_map<std::string, std::shared_ptr<Dict>> named_;
};

// The table element of rows of cell texts: blank cells cut off the row ends, blank rows dropped,
// rows padded to the longest; text = the pipe table (column and row numbers from 0), raw_table =
// the same rows. An "uncategorized" element with empty text when no cell is non-blank.
LoadedElement table_element(const orvant::loader::Table& rows, const Dict& base);

// One element record per element, in order, each with its own metadata map.
Value to_records(const Elements& elements);

}  // namespace orvant::loader::docx
