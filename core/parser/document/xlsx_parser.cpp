/*
 * Prepares spreadsheet table elements: each element's raw_table has its empty outer rows and
 * columns cut, its text is rendered again as markdown from the trimmed rows, and a sheet name that
 * is not a default one is put above the text and stored as the caption. empty_outer_cells only
 * measures the trim and remove_outer_cells applies it, so parse calls them in that order on the
 * same table. Elements whose table has no rows left after the trim are dropped from the result.
 */
#include "parser/document/xlsx_parser.h"

#include "host/host_rules.h"
#include "model/metadata_keys.h"
#include "platform/table_render/table_render.h"

namespace orvant::parser::xlsx {

namespace {

// Only the empty string counts as empty: a cell holding None, zero or whitespace keeps its row and
// column.
bool is_empty_cell(const Value& cell) { return cell.is_str() && cell.as_str().empty(); }

const std::vector<Value>& rows_of(const Value& table) {
    if (!table.is_sequence())
        throw TypeError(std::string("raw_table must be a list of rows, not '") + table.type_name() + "'");
    return table.items();
}

const std::vector<Value>& cells_of(const Value& row) {
    if (!row.is_sequence())
        throw TypeError(std::string("a row of raw_table must be a list of cells, not '") + row.type_name() + "'");
    return row.items();
}

bool all_empty(const Value& row) {
    for (const auto& c : cells_of(row))
        if (!is_empty_cell(c)) return false;
    return true;
}

}  // namespace

OuterTrim empty_outer_cells(const Value& table) {
    const auto& rows = rows_of(table);
    OuterTrim t;
    // The kept rows are the half-open range [first, last); both loops stop when they meet, so an
    // all-empty table never counts a row twice.
    size_t first = 0, last = rows.size();
    while (first < last && all_empty(rows[first])) ++first;
    while (first < last && all_empty(rows[last - 1])) --last;
    t.top = first;
    t.bottom = rows.size() - last;
    // All rows empty: every row is counted in top and the column counts stay 0; e.g. two empty
    // rows give top 2, bottom 0.
    if (first == last) return t;
    // A column goes while every row still has a cell there and that cell is empty.
    auto column_empty = [&](size_t from_left, size_t from_right, bool left_side) {
        for (size_t r = first; r < last; ++r) {
            const auto& cells = cells_of(rows[r]);
            // from_left + from_right cells are already cut from this row, so a row with no cell
            // left stops the trim; a shorter row never loses cells it does not have.
            if (cells.size() <= from_left + from_right) return false;
            const Value& c = left_side ? cells[from_left] : cells[cells.size() - 1 - from_right];
            if (!is_empty_cell(c)) return false;
        }
        return true;
    };
    while (column_empty(t.left, 0, true)) ++t.left;
    while (column_empty(t.left, t.right, false)) ++t.right;
    return t;
}

void remove_outer_cells(Value& table, const OuterTrim& t) {
    auto& rows = table.items();
    // The trim must come from empty_outer_cells on this same table; larger counts would erase past
    // a row's or the table's ends.
    rows.erase(rows.end() - static_cast<ptrdiff_t>(t.bottom), rows.end());
    rows.erase(rows.begin(), rows.begin() + static_cast<ptrdiff_t>(t.top));
    for (auto& row : rows) {
        auto& cells = row.items();
        cells.erase(cells.end() - static_cast<ptrdiff_t>(t.right), cells.end());
        cells.erase(cells.begin(), cells.begin() + static_cast<ptrdiff_t>(t.left));
    }
}

bool is_default_sheet_name(std::string_view name) {
    constexpr std::string_view prefix = "Sheet";
    if (name.substr(0, prefix.size()) != prefix) return false;
    std::string_view digits = name.substr(prefix.size());
    // Only one final line feed is dropped, so "Sheet1\n" is a default name but "Sheet1\n\n" is
    // not.
    if (!digits.empty() && digits.back() == '\n') digits.remove_suffix(1);
    // "Sheet" with no digits after it is not a default name.
    return host::is_decimal_text(digits);
}

std::vector<Element> parse(std::vector<Element>&& elements) {
    std::vector<Element> out;
    out.reserve(elements.size());
    for (auto& e : elements) {
        Value* table = e.metadata.find(keys::id(keys::raw_table));
        // A missing raw_table stops the whole parse with the host's missing-attribute error.
        if (!table) throw AttributeError(std::string("'ElementMetadata' object has no attribute '") + std::string(keys::raw_table) + "'");
        remove_outer_cells(*table, empty_outer_cells(*table));
        // Measured after the trim; an element without rows is still rendered and captioned here,
        // then left out below.
        const bool has_rows = !table->items().empty();
        e.text = table_render::to_markdown(table_render::frame(*table));
        const Value* sheet = e.meta(keys::id(keys::sheet_name));
        // An absent or falsy sheet name is skipped before the type check, so only a truthy
        // non-string raises.
        if (sheet && sheet->truthy()) {
            if (!sheet->is_str())
                throw TypeError(std::string("expected string or bytes-like object, got '") + sheet->type_name() + "'");
            if (!is_default_sheet_name(sheet->as_str())) {
                Value name = *sheet;
                // E.g. sheet "Budget": the text becomes "Budget", a blank line, then the markdown
                // table, and the caption holds "Budget".
                e.text = name.as_str() + "\n\n" + e.text;
                e.metadata.set(keys::id(keys::upper_table_caption), std::move(name));
            }
        }
        if (has_rows) out.push_back(std::move(e));
    }
    return out;
}

}  // namespace orvant::parser::xlsx
