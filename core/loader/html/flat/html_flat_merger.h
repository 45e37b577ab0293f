// The flat merger: what the records of an element's children become at that element.
//
// Links, paragraphs, headings and list items join their children into one record of joined text;
// lists join them into marker-prefixed lines; cells, rows and tables build table records; every
// other element is transparent and puts its tag in front of each child record's path. Records are
// handed on, not copied: the handlers take the children's records and return this element's.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "loader/html/flat/html_flat_record.h"
#include "loader/html/utils/table_padding.h"
#include "value/value.h"

namespace orvant::loader::html::flat {

using Records = std::vector<FlatRecord>;

// What the merger asks of the element: an attribute's value, nullopt when absent.
using AttributeLookup = std::function<std::optional<std::string>(std::string_view name)>;

enum class MergeKind { Link, Paragraph, Heading, ListItem, List, TableItem, TableRow, Table, Other };

// The handler a tag dispatches to (exact, case-sensitive; null and unknown tags: Other).
MergeKind merge_kind(const char* tag);

// This element's records from its children's records.
// Table text a load may build (grids and pipe text together). Tables nested in table cells pad
// every row of a column to the widest cell, so each level can multiply the text of the level
// inside it; past the budget the load fails with TableTextTooLarge. A page gets 1024 bytes of
// table text per byte of markup, at least 16 MiB and at most 256 MiB.
size_t table_text_budget(size_t page_bytes);

struct TableTextTooLarge : std::runtime_error {
    // `table` names the table that went past the budget (or is empty).
    explicit TableTextTooLarge(size_t budget, const std::string& table = {});
};

// What is left of a load's table text budget, and the page's padding bound (table_padding.h): the
// page's tables are padded while their padded text stays within it, then written unpadded, with
// one warning for the page.
struct TableBudget {
    size_t total;
    size_t left;
    PagePadding padding;
    // For a page of `page_bytes` bytes of markup.
    explicit TableBudget(size_t page_bytes)
        : total(table_text_budget(page_bytes)), left(total), padding(static_cast<double>(page_bytes)) {}
};

// How a warning names a table element (asked only when one is given).
using TableName = std::function<std::string()>;

Records merge_html_elements(const char* tag, const AttributeLookup& attr, Records contents, const model::Metadata& head,
                            TableBudget* budget = nullptr, const TableName& name = {});

// One new record joining `contents`: texts joined with `separator` (line breaks and lists get
// their own lines), metadata merged key by key with the page head's values last.
FlatRecord flatten_elements(Records& contents, const model::Metadata& head, std::string_view separator = " ");

Records handle_a(const std::optional<std::string>& href, Records contents, const model::Metadata& head);
Records handle_p(Records contents, const model::Metadata& head);
Records handle_h(const char* tag, Records contents, const model::Metadata& head);
Records handle_list_item(const char* tag, Records contents, const model::Metadata& head);
Records handle_list(const char* tag, Records contents, const model::Metadata& head);
// The list record of `contents`, whose texts it takes: each child an item, its marker in front
// and its further lines indented by the marker's width.
FlatRecord join_list(const char* tag, Records& contents, const model::Metadata& head);
// The marker of a list's item `number` (from 1), with the space after it: "- " in a "ul".
std::string list_marker(const char* tag, long number);
Records handle_other_tag(const char* tag, Records contents);
Records handle_table_item(const char* tag, const std::optional<std::string>& colspan,
                          const std::optional<std::string>& rowspan, Records contents, const model::Metadata& head);
Records handle_table_row(const char* tag, Records contents, const model::Metadata& head);
// The same for a row whose records were packed as they came (RowCells::add).
Records handle_packed_row(const char* tag, std::shared_ptr<RowCells> cells, const model::Metadata& head);
// A table whose spans would blow it up gives, with a warning naming it, a text record per row
// that holds text (the row's cell texts, one per line) in place of its table records. Without a
// budget the table is a page of its own for the padding bound.
Records handle_table(Records contents, const model::Metadata& head, TableBudget* budget = nullptr,
                     const TableName& name = {});

}  // namespace orvant::loader::html::flat
