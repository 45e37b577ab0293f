// Flattening of a nested tag tree (the body of one HTML page as nested tag records) into numbered
// elements that carry their list, group, link, format and line-break context.
//
// The walk goes depth first. Each tag record gets its own working record, a copy of its parent's,
// so context a tag adds reaches only the elements below it. Context lives in working keys of the
// record's metadata ("list_type", "group_id", "index", "is_list_first_item", "formats", "link",
// "combine_prev", "line_break"); an element is emitted for every text record, media record and
// table block, with a running element id from 1 per page (the page title first).
//
// Failures: lookups mirror the host's mapping and sequence semantics (a missing key is a KeyError,
// a position past the end an IndexError, a value of the wrong kind a TypeError). process_item()
// catches every failure of the page, logs it with the failure attached and gives no elements for
// the page; the one exception is a table record in the table reader's failure form, which gives no
// element and a warning, and the page goes on; so does a table too large even unpadded. Tables are
// padded while the page's padded pipe text stays within the page's bound (table_padding.h, the
// page's size being the text its tree holds); from the first table that would pass it on they are
// written unpadded, with one warning for the page naming that table ("table 2 of page <source>":
// its place among the page's table records).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "loader/html/utils/table_padding.h"
#include "parser/parser_element.h"
#include "value/value.h"

namespace orvant::parser::html {

struct IndexError : std::out_of_range {
    using std::out_of_range::out_of_range;
};
// A table whose pipe text would pass kMaxTableText even unpadded, most of it separator lines.
struct TableTooLarge : std::length_error {
    using std::length_error::length_error;
};
// A tree nested deeper than the walk accepts.
struct RecursionError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The deepest nesting of tag records the walk follows.
inline constexpr int kMaxNesting = 1000;
// A table whose pipe text would pass kMaxTableText and kPaddingPerByte (table_padding.h) times its
// cells even unpadded (only a caller's tree can ask for one: a long widths list under many header
// rows) gives no element and a warning; the page goes on.
inline constexpr int64_t kMaxTableText = int64_t(1) << 28;

// A list the walk keeps in a record's context (list types, group ids, list indexes, formats), as
// nodes: each entry added is a new node over the list it extends, so the records of a deep page
// share the entries they have in common instead of each holding its own copy.
struct ContextList {
    std::shared_ptr<const ContextList> up;  // the list without its last entry (null: empty)
    Value item;                             // the last entry
    size_t size;
};
using ListPtr = std::shared_ptr<const ContextList>;
// The entries, first to last.
List to_list(const ListPtr& node);

// The working record: an element being built, with its number.
struct NestedRecord {
    std::string text;
    std::string structure;
    // The page metadata (declared fields first), shared by every record of one page; never holds a
    // working key.
    std::shared_ptr<const Dict> page;
    // The keys the walk set, in the order first set. A list key (kListKeys) whose value here is a
    // list holds an empty list as a place keeper: its entries are the node in `lists`.
    Dict context;
    ListPtr lists[4];
    int64_t element_id = 0;

    static constexpr std::string_view kListKeys[4] = {"list_type", "group_id", "index", "formats"};
    // The slot of a list key in `lists`, or -1.
    static int list_slot(std::string_view key);

    // The context value under key, or nullptr (for a list key, its place keeper).
    const Value* get(std::string_view key) const { return context.find(key); }
    // Set to a value other than none.
    bool present(std::string_view key) const;
    // Appends to the sequence under key, creating it when absent (or none); TypeError when the
    // key holds something that is not a list.
    void append(std::string_view key, Value v);
    // Removes the last entry of the list under key when it has one (TypeError for a tuple).
    void pop(std::string_view key);
    // Length and last entry of the sequence under key (TypeError when it is none; IndexError for
    // the last of an empty one).
    size_t length(std::string_view key) const;
    Value last(std::string_view key) const;
    // The value under key as the element holds it (a list key's entries as a list).
    Value value_of(const Value& key, const Value& value) const;
    // The context with the list keys' entries in place.
    Dict materialized() const;
    // Reads the lists of a context given whole (from the host) into `lists`.
    void adopt_lists();

    // A new element: the page metadata, the context keys, then "element_id" (kept in its place
    // when the context already holds it).
    Element to_element() const;
    // Calls f(key, value) for each metadata entry of the element, in that order.
    template <class F>
    void for_each_metadata(F&& f) const {
        static const Value id_key("element_id");
        const Value id(element_id);
        bool id_done = false;
        if (page)
            for (const auto& [key, value] : *page) f(key, value);
        for (const auto& [key, value] : context) {
            if (!id_done && key == id_key) {
                f(key, id);
                id_done = true;
            } else {
                f(key, value_of(key, value));
            }
        }
        if (!id_done) f(id_key, id);
    }
};

// The page metadata of a working record built from a host mapping, as ElementMetadata validates
// it: the three declared fields (strings) first, then the other keys in order, leaving out the
// working keys of the walk (a page head must not steer the walk).
std::shared_ptr<const Dict> page_metadata(const Value& mapping);

// A widths list widened in place: the positions of the tag records from the root down to the
// table record holder (each position indexes the "content" sequence of the record before it, the
// first the root sequence), and each widened column with its new width.
struct Widening {
    std::vector<size_t> path;
    std::vector<std::pair<size_t, int64_t>> columns;
};

class JsonProcessor {
public:
    explicit JsonProcessor(std::string logger_name = "HTMLJsonProcessor");

    // Flattens one page into `result`, in document order. False when the page failed: the failure
    // is logged and `result` keeps the elements emitted before it (the page's result is then no
    // elements). A failure of the failure message's own source lookup is thrown.
    bool process_item(Value& item);

    // The operations of the walk. Each changes the working record it is given in place, as the
    // walk leaves it; children get copies.
    void add_title_element(const Value& item);
    void extract_data(Value& current, NestedRecord& data);
    void handle_string_content(const Value& current, NestedRecord& data);
    void handle_other_cases(Value& current, NestedRecord& data);
    // Returns the options of the container ("list_number" for lists).
    Dict handle_current_tag(const Value& current, NestedRecord& data);
    void handle_content(Value& current, const NestedRecord& data, Dict& args);
    static NestedRecord& add_link(NestedRecord& data);
    static NestedRecord& add_index(NestedRecord& data);
    // Numbers the record and adds it to the results: a copy, but during a page's walk (process_item),
    // where a leaf's record is the last its handler touches, the record itself (a large one, a
    // table's text, is not copied).
    void add_result(NestedRecord& data);

    void handle_table_data(Value& current, NestedRecord& data);
    void handle_media_data(const Value& current, NestedRecord& data);
    // One record per table block; widens the record's widths list in place (noted in `widenings`).
    // The table's rows are taken: their texts move into the blocks' text and the rows are left empty.
    std::vector<NestedRecord> handle_table(Value& current, NestedRecord& data);
    // The same without the last block, which is `data` itself with the last block's text.
    std::vector<NestedRecord> table_blocks(Value& current, NestedRecord& data);
    static NestedRecord& handle_media(const Value& current, NestedRecord& data);

    int64_t element_id = 1;
    // The emitted records, numbered (their elements are NestedRecord::to_element()).
    std::vector<NestedRecord> result;
    // Widths lists widened so far, for the caller to apply to its own tree.
    std::vector<Widening> widenings;

    const std::string& logger_name() const { return logger_; }

private:
    void log_failure(const Value& item, std::exception_ptr failure);

    std::string logger_;
    // Positions of the tag records being walked, from the root down.
    std::vector<size_t> path_;
    int depth_ = 0;
    // The table records met in the page so far (the current one's place among them).
    size_t tables_ = 0;
    // The page's padding bound: set for the page by process_item; an operation on one table alone
    // takes that table for its page.
    std::optional<loader::html::PagePadding> padding_;
    // How a warning names the current table: its place and the page's source, when known.
    std::string table_name(const NestedRecord& data) const;
    bool walking_page_ = false;  // in process_item: add_result takes the records
};

// One row of pipe table text: each cell padded to its width, between bars; a line feed at the end.
// `widths` none is no widths.
std::string print_row(const Value& row, const Value& widths);
// The separator line: one run of width + 2 dashes per width.
std::string print_table_separator(const Value& widths);

}  // namespace orvant::parser::html
