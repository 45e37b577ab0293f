// The working record of the flat HTML walk.
//
// A record is an element (text, structure, metadata) while the walk builds it. Two metadata keys
// are kept beside the metadata dictionary so that the walk stays linear on deep pages:
//   - "html_tags": the tag path, stored innermost first, so that an ancestor puts its tag in front
//     with one push_back. The dictionary holds the key (as none) where it belongs in key order.
//   - "row_item": the records of a table row, held as records until the table consumes them.
// `to_value` gives the element record (text, structure, metadata) with both keys filled in.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/element_constants.h"
#include "value/value.h"

namespace orvant::loader::html::flat {

struct FlatRecord {
    std::string text;
    std::string structure = std::string(structure::uncategorized_text);
    Dict meta;
    // Tag names, innermost first. The pointers are names owned by the parsed page (or static
    // strings); they live as long as the load.
    std::vector<const char*> tags_rev;
    bool has_tags = false;  // meta holds "html_tags" and tags_rev is its value
    std::shared_ptr<std::vector<FlatRecord>> rows;  // value of "row_item" when set

    // Sets "html_tags" to the one-entry path [tag].
    void set_tags(const char* tag);
    // Puts `tag` in front of the path (giving the record an empty path first when it has none).
    void prepend_tag(const char* tag);
    // The path, outermost first (empty when the record has none).
    std::vector<std::string_view> tags() const;
    // Last entry of the path (the innermost tag), or null when the path is empty.
    const char* innermost_tag() const { return has_tags && !tags_rev.empty() ? tags_rev.front() : nullptr; }
    bool tags_contain(std::string_view tag) const;

    // The element record {"text", "structure", "metadata"}.
    Value to_value() const;
    // The metadata with "html_tags" and "row_item" filled in.
    Dict metadata_value() const;
};

}  // namespace orvant::loader::html::flat
