// The working record of the flat HTML walk.
//
// A record is an element record (model::Record: text, structure, metadata) while the walk builds
// it. The metadata is normally the page metadata itself, shared by every record of the page and
// never written to: the keys the walk sets ("html_tags", "row_item", "colspan", "rowspan",
// "raw_table") are kept beside it, in the order first set, so that a page's metadata is made once
// however many records carry it and the walk stays linear on deep pages:
//   - "html_tags": the tag path, stored innermost first, so that an ancestor puts its tag in front
//     with one push_back.
//   - "row_item": the records of a table row (RowCells), held until the table consumes them.
//   - "raw_table": a table's rows, held as a grid of texts (a few bytes a cell) until the record
//     goes to the host; an element record (to_record) has them as a list of lists of str.
// A record that holds a list or a long text keeps its text in pieces (`pending`) until the text is
// made, so that nested lists indent their lines once and nested joins do not copy the text at
// every level (see html_flat_text.h).
// A key kept beside that the metadata also holds stands in the metadata's place; one removed from
// the record is marked gone. `to_record` gives the element record with every key in place.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "loader/html/flat/html_flat_text.h"
#include "model/record.h"

namespace orvant::loader::html::flat {

inline constexpr keys::KeyId html_tags_key = keys::id(keys::html_tags);
inline constexpr keys::KeyId row_item_key = keys::id(keys::row_item);

class RowCells;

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
    std::shared_ptr<RowCells> rows;  // value of "row_item" when set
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
    void set_rows(std::shared_ptr<RowCells> r);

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

// The cell records of one table row, as the row record holds them until its table is built. A
// large table has millions of cells, each a few bytes of text, so a cell as the cell handler
// makes it for a td or th (the page metadata, the tag path [td] or [th], its spans as written and
// its text) is kept as offsets into the row's one text buffer; any other record is kept whole.
// record(i) gives each cell's record exactly as it was put in.
class RowCells {
public:
    RowCells() = default;
    // Every record kept whole.
    explicit RowCells(std::vector<FlatRecord> records);
    // The records of a row whose cells were made under `head` (the page metadata).
    static std::shared_ptr<RowCells> pack(std::vector<FlatRecord> records, const model::Metadata& head);
    // A row to be packed record by record (add), as a walk meets its cells, so that a row of many
    // cells never holds them all as records: add(r) for each in order, then finish().
    explicit RowCells(const model::Metadata& head) : head_(head) {}
    void add(FlatRecord&& r);
    void finish();

    size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    // The cell's record when it is kept whole (null for a packed cell).
    const FlatRecord* whole(size_t i) const;
    // A packed cell's text, tag and spans (as written; nullopt when absent). Whole records answer
    // through whole().
    std::string_view text(size_t i) const;
    const char* tag(size_t i) const { return flags_[i] & kTh ? th_ : td_; }
    std::optional<std::string_view> colspan(size_t i) const;
    std::optional<std::string_view> rowspan(size_t i) const;
    // The cell's record.
    FlatRecord record(size_t i) const;

private:
    // A packed cell's text is arena_[start, end), then, when it has spans, its colspan
    // [end, colspan_end) and its rowspan [colspan_end, rowspan_end); start is where the cell
    // before ends. A cell kept whole takes no room in the arena. A cell costs 5 bytes beside its
    // text; the few with spans or kept whole have an entry in extra_ too.
    struct Extra {
        uint32_t cell, colspan_end, rowspan_end, whole;
    };
    static constexpr uint8_t kWhole = 1, kColspan = 2, kRowspan = 4, kTh = 8;
    uint32_t start(size_t i) const;
    uint32_t full_end(size_t i) const;
    const Extra& extra_of(size_t i) const;
    // Whether `r` is a cell the handler made under `head`, with nothing else set.
    static bool packable(const FlatRecord& r, const model::Metadata& head);

    model::Metadata head_;
    std::string arena_;
    std::vector<uint32_t> ends_;
    std::vector<uint8_t> flags_;
    std::vector<Extra> extra_;  // in cell order
    const char* td_ = nullptr;  // the tag names of the packed cells
    const char* th_ = nullptr;
    std::vector<FlatRecord> whole_;
};

}  // namespace orvant::loader::html::flat
