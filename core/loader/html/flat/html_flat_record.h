// The working record of the flat HTML walk.
//
// A record is an element record (model::Record: text, structure, metadata) while the walk builds
// it. Two metadata keys are kept beside the metadata so that the walk stays linear on deep pages:
//   - "html_tags": the tag path, stored innermost first, so that an ancestor puts its tag in front
//     with one push_back. The metadata holds the key (as none) where it belongs in key order.
//   - "row_item": the records of a table row, held as records until the table consumes them.
// `to_record` gives the element record with both keys filled in.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "model/record.h"

namespace orvant::loader::html::flat {

inline constexpr keys::KeyId html_tags_key = keys::id(keys::html_tags);
inline constexpr keys::KeyId row_item_key = keys::id(keys::row_item);

struct FlatRecord : model::Record {
    // Tag names, innermost first. The pointers are names owned by the parsed page (or static
    // strings); they live as long as the load.
    std::vector<const char*> tags_rev;
    bool has_tags = false;  // metadata holds "html_tags" and tags_rev is its value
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

    // The element record, "html_tags" and "row_item" filled in (the rvalue form moves the text
    // and metadata out).
    model::Record to_record() const&;
    model::Record to_record() &&;

private:
    void fill_kept_keys(model::Record& out) const;
};

}  // namespace orvant::loader::html::flat
