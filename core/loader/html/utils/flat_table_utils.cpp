/*
 * Turns a table's row records into grids and splits each grid into tables. Each row's cells become
 * a SpanRow, and build_grid spreads the spans into a Grid using colcount_ and rowspans_.
 * extract_table_row_type assigns each row a header, footer or body type. parse_table_data cuts the
 * grid into tables along those types. generate_tables resets refused_ and colcount_ on each call
 * and catches the steps' failures. A failure while reading the rows, or while filling and cutting
 * the grid, is reported on the console and gives no tables. A span blow-up instead sets refused_
 * and logs a warning.
 */
#include "loader/html/utils/flat_table_utils.h"

#include <algorithm>
#include <optional>

#include "platform/logging/console.h"
#include "platform/logging/log.h"
#include "utils/html_constants.h"
#include "utils/host_interrupt.h"

namespace orvant::loader::html {

namespace tags = orvant::html_constants::tags;
namespace tc = orvant::html_constants::table_constants;

namespace {

bool holds(const std::vector<std::string>& v, std::string_view s) { return std::find(v.begin(), v.end(), s) != v.end(); }

}  // namespace

namespace {

// Any row without cells aborts the whole conversion with a SpanError.
std::vector<SpanRow> span_rows_of(const std::vector<FlatRow>& rows) {
    std::vector<SpanRow> span_rows;
    span_rows.reserve(rows.size());
    for (const FlatRow& row : rows) {
        if (!row.cells) throw SpanError("a row record has no row_item");
        SpanRow cells;
        for (const FlatCell& c : *row.cells) cells.add(c.text, c.rowspan, c.colspan);
        span_rows.push_back(std::move(cells));
    }
    return span_rows;
}

}  // namespace

Grid FlatTableUtils::extract_table(const std::vector<FlatRow>& rows) {
    colcount_ = 0;
    std::vector<SpanRow> span_rows = span_rows_of(rows);
    return build_grid(span_rows, colcount_, rowspans_, "Error in _populate_table: ");
}

std::vector<std::string> FlatTableUtils::extract_table_row_type(const std::vector<FlatRow>& rows) {
    std::vector<std::string> out;
    out.reserve(rows.size());
    for (const FlatRow& row : rows) {
        // thead is checked before tfoot, so a row whose tag path holds both counts as a header.
        if (holds(row.html_tags, tags::thead)) {
            out.emplace_back(tc::header);
        } else if (holds(row.html_tags, tags::tfoot)) {
            out.emplace_back(tc::footer);
        } else {
            // A row with no cells, or with an empty cell list, keeps all_th true and counts as a
            // header.
            bool all_th = true;
            if (row.cells)
                for (const FlatCell& c : *row.cells)
                    if (!holds(c.html_tags, tags::th)) all_th = false;
            out.emplace_back(all_th ? tc::header : tc::body);
        }
    }
    return out;
}

std::vector<Grid> FlatTableUtils::parse_table_data(Grid grid, std::vector<std::string> row_types) {
    // No row types at all fails with SpanError, even before the grid is looked at.
    if (row_types.empty()) throw SpanError("list index out of range");
    if (row_types[0] != tc::header) {
        // The width comes from the first grid row. For example, a width of 3 gives a new first row
        // "Data 1", "Data 2", "Data 3".
        size_t width = grid.empty() ? 0 : grid[0].size();
        row_types.insert(row_types.begin(), std::string(tc::header));
        grid.add_front_row(width);
        std::string label = "Data ";
        for (size_t i = 0; i < width; ++i) {
            // Truncating back to the five characters of "Data " reuses one buffer for each number.
            label.resize(5);
            label += std::to_string(i + 1);
            grid.set(0, i, grid.add_text(label));
        }
    }
    // The tables take the grid's rows over (they share its texts); merged header rows are new rows.
    std::vector<Grid> tables;
    std::vector<size_t> body, footer;
    std::optional<size_t> header;
    // Each table takes its header row first, then its body rows, then its footer rows, and the
    // collected indices are reset for the next table.
    auto append_table = [&] {
        Grid t = grid.sharing();
        if (header) t.take_row(grid, *header);
        for (size_t r : body) t.take_row(grid, r);
        for (size_t r : footer) t.take_row(grid, r);
        tables.push_back(std::move(t));
        header.reset();
        body.clear();
        footer.clear();
    };
    // The row count is fixed before looping, so merged header rows appended to the grid are never
    // visited; the loop also stops at the shorter of the types and the rows.
    const size_t rows = grid.size();  // merged header rows are added past them
    for (size_t idx = 0; idx < row_types.size() && idx < rows; ++idx) {
        if (row_types[idx] == tc::header) {
            // A header that follows a body or footer row closes the table collected so far.
            if (idx > 0 && row_types[idx - 1] != tc::header) append_table();
            if (!header) {
                header = idx;
            } else {
                // Header cells are joined pairwise up to the shorter row. For example, "Name" over
                // "First" gives "Name\nFirst".
                const Grid::Row merged = grid[*header], row = grid[idx];
                size_t n = std::min(merged.size(), row.size());
                std::vector<std::string> joined;
                joined.reserve(n);
                for (size_t i = 0; i < n; ++i) {
                    std::string cell(merged[i]);
                    cell += '\n';
                    cell += row[i];
                    joined.push_back(std::move(cell));
                }
                grid.push_back(joined);
                // From here on, the merged row replaces the header rows it came from.
                header = grid.size() - 1;
            }
        } else if (row_types[idx] == tc::footer) {
            footer.push_back(idx);
        } else {
            body.push_back(idx);
        }
    }
    // The final table is appended even when nothing was collected for it.
    append_table();
    return tables;
}

void FlatTableUtils::report(std::string_view message) {
    orvant::console::print_line(std::string("Error in generate_elements: ") + std::string(message));
}

std::vector<Grid> FlatTableUtils::generate_tables(const std::vector<FlatRow>& rows) {
    std::vector<SpanRow> span_rows;
    try {
        colcount_ = 0;
        refused_ = false;
        span_rows = span_rows_of(rows);
    } catch (const std::exception& e) {
        rethrow_if_host_interrupt();
        report(e.what());
        return {};
    }
    return generate_tables(span_rows, extract_table_row_type(rows));
}

std::vector<Grid> FlatTableUtils::generate_tables(std::vector<SpanRow>& rows, std::vector<std::string> row_types) {
    colcount_ = 0;
    refused_ = false;
    try {
        Grid grid = build_grid(rows, colcount_, rowspans_, "Error in _populate_table: ");
        return parse_table_data(std::move(grid), std::move(row_types));
    } catch (const SpanBlowUp& e) {
        refused_ = true;
        orvant::log::warning("FlatTableUtils", "Kept the cell text of " + (name_ ? name_() : std::string("the table")) + " as text: " + e.what());
        return {};
    } catch (const std::exception& e) {
        // Host interrupts pass through; every other exception is printed and gives no tables.
        rethrow_if_host_interrupt();
        report(e.what());
        return {};
    }
}

}  // namespace orvant::loader::html
