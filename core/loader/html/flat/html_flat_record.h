// The working record of the flat HTML walk.
//
// A record is an element record (model::Record: text, structure, metadata) while the walk builds
// it. The metadata is normally the page metadata itself, shared by every record of the page and
// never written to: the keys the walk sets ("html_tags", "row_item", "colspan", "rowspan",
// "raw_table") are kept beside it, in the order first set, so that a page's metadata is made once
// however many records carry it and the walk stays linear on deep pages:
//   - "html_tags": the tag path, stored innermost first, so that an ancestor puts its tag in front
//     with one push_back.
//   - "row_item": the records of a table row, held as records until the table consumes them.
// A record that holds a list keeps its text in pieces (`pending`) until the text is made, so that
// nested lists indent their lines once (see html_flat_text.h).
// A key kept beside that the metadata also holds stands in the metadata's place; one removed from
// the record is marked gone. `to_record` gives the element record with every key in place.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "loader/html/flat/html_flat_text.h"
#include "model/record.h"

namespace orvant::loader::html::flat {

inline constexpr keys::KeyId html_tags_key = keys::id(keys::html_tags);
inline constexpr keys::KeyId row_item_key = keys::id(keys::row_item);

struct FlatRecord : model::Record {
    // A key set beside the metadata (html_tags and row_item take their values from tags_rev and
    // rows), or removed from the record (gone).
    struct Own {
        keys::KeyId key;
        Value value;
        bool gone = false;
        bool fresh = false;  // removed and set again: it goes after the metadata's keys
    };

    // Tag names, innermost first. The pointers are names owned by the parsed page (or static
    // strings); they live as long as the load.
    std::vector<const char*> tags_rev;
    bool has_tags = false;  // the record has "html_tags" and tags_rev is its value
    std::shared_ptr<std::vector<FlatRecord>> rows;  // value of "row_item" when set
    std::vector<Own> own;
    // The text while it is in pieces; `text` is then empty.
    PendingText pending;

    // The text, made from its pieces when it is in pieces.
    std::string full_text() const { return pending ? pending.text->str() : text; }
    // Makes `text` from the pieces, when the text is in pieces.
    void settle_text();
    // Whether the text is exactly one line feed.
    bool is_line_break() const { return pending ? pending.text->is("\n") : text == "\n"; }

    // Sets "html_tags" to the one-entry path [tag].
    void set_tags(const char* tag);
    // Puts `tag` in front of the path (giving the record an empty path first when it has none).
    void prepend_tag(const char* tag);
    // The path, outermost first (empty when the record has none).
    std::vector<std::string_view> tags() const;
    // Last entry of the path (the innermost tag), or null when the path is empty.
    const char* innermost_tag() const { return has_tags && !tags_rev.empty() ? tags_rev.front() : nullptr; }
    bool tags_contain(std::string_view tag) const;
    // Sets "row_item" to `r`.
    void set_rows(std::shared_ptr<std::vector<FlatRecord>> r);

    // The record's value of a key other than html_tags and row_item (null when it has none).
    const Value* find(keys::KeyId k) const;
    // Sets a key beside the metadata / removes a key from the record.
    void set(keys::KeyId k, Value v);
    void erase(keys::KeyId k);
    // Marks html_tags or row_item as set, keeping its place.
    void mark(keys::KeyId k);
    // Whether the record has a key beside the metadata (set or gone).
    const Own* own_entry(keys::KeyId k) const;
    Own* own_entry(keys::KeyId k);

    // The element record, every key in place (the rvalue form moves the text and metadata out).
    model::Record to_record() const&;
    model::Record to_record() &&;

private:
    void fill_kept_keys(model::Record& out) const;
};

}  // namespace orvant::loader::html::flat
