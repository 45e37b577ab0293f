// The flat HTML loader's table grids: the row records of one table element spread into a grid
// (span_grid.h), each row typed, and the rows cut into tables that each start with one header row.
//
// Row types: "header" when the row's tag path holds "thead", "footer" when it holds "tfoot", else
// "header" when every cell's tag path holds "th" (so also for a row without cells), else "body".
// Tables: a grid that does not start with a header row gets a made-up first row "Data 1",
// "Data 2", ...; consecutive header rows merge into one (cell texts joined by "\n"); a header row
// after body or footer rows starts a new table; footer rows move to the end of their table.
//
// generate_tables never throws for what a page holds: a failure prints "Error in
// generate_elements: " and the message on the console and gives no table; a cell whose column
// span cannot be read ends the fill with "Error in _populate_table: " and the message, and the
// tables are cut from the grid filled so far. A table whose spans would blow it up (span_grid.h)
// gives no table either: a warning through the "FlatTableUtils" logger names it, and refused()
// tells the caller, who keeps its cell text.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "loader/html/utils/span_grid.h"

namespace orvant::loader::html {

struct FlatCell {
    std::string text;
    std::vector<std::string> html_tags;  // ["td"] or ["th"]
    std::optional<std::string> colspan;  // as written; nullopt when absent
    std::optional<std::string> rowspan;
};

struct FlatRow {
    std::vector<std::string> html_tags;     // holds "tr", after "thead"/"tbody"/"tfoot" in a section
    std::optional<std::vector<FlatCell>> cells;  // nullopt: the record has no row_item
};

class FlatTableUtils {
public:
    std::vector<Grid> generate_tables(const std::vector<FlatRow>& rows);
    // The same from the rows' cells and types, read already; the cells' text is taken, except
    // from a refused table.
    std::vector<Grid> generate_tables(std::vector<SpanRow>& rows, std::vector<std::string> row_types);
    // Reports a failure as generate_tables does ("Error in generate_elements: " and `message`).
    static void report(std::string_view message);

    // How the refusal warning names the table ("the table" by default; asked only when needed).
    void set_name(std::function<std::string()> name) { name_ = std::move(name); }
    // Whether the last generate_tables refused the table for its spans.
    bool refused() const { return refused_; }

    // The steps of generate_tables (they throw; generate_tables reports).
    Grid extract_table(const std::vector<FlatRow>& rows);
    static std::vector<std::string> extract_table_row_type(const std::vector<FlatRow>& rows);
    static std::vector<Grid> parse_table_data(Grid grid, std::vector<std::string> row_types);

    int64_t colcount() const { return colcount_; }
    const std::vector<int64_t>& rowspans() const { return rowspans_; }

private:
    int64_t colcount_ = 0;
    std::vector<int64_t> rowspans_;
    std::function<std::string()> name_;
    bool refused_ = false;
};

}  // namespace orvant::loader::html
