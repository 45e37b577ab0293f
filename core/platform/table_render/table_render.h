// Table text: Markdown pipe tables, CSV and HTML from rows of cell strings.
//
// A Table holds column labels and body rows, the way a data frame does: `frame(rows)` labels the
// columns 0..n-1 and `frame_with_header(rows)` takes the first row as labels. Rows may be ragged;
// the missing cells (and cells given as none) are shown empty. The renderers write every cell's
// text as it is, with only what the format needs:
//   - pipe forms: one physical line per row, a line break in a cell becomes "<br>" and a "|"
//     becomes "\|"; columns are padded to one width (in code points); columns whose every cell
//     reads as a number are right-aligned (decimal points lined up), the others left-aligned;
//     the row-label column is right-aligned.
//   - CSV: minimal quoting with '"' (doubled inside), an optional escape character, "\n" lines.
//   - HTML: the text escaped for &, < and >, line breaks kept.
// The same table always gives the same text.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "utils/text_grid.h"
#include "value/value.h"

namespace orvant::table_render {

// Rows that are not a list of lists, records that are not a list of mappings.
struct NotATable : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;
using Cell = std::optional<std::string>;  // nullopt: a missing cell

struct Table {
    Row columns;                          // column labels
    std::vector<std::vector<Cell>> rows;  // body; may be shorter or longer than `columns`
    size_t width() const;                 // number of columns shown (labels or longest row)
};

// DataFrame(rows): labels "0".."n-1", n the length of the longest row.
Table frame(const Rows& rows);
// DataFrame(rows[1:], columns=rows[0]).
Table frame_with_header(const Rows& rows);
// The same from a value: a list (or tuple) of rows, each a list or tuple of cells. A string cell
// is kept as it is, none is a missing cell, any other value is shown as the host's str() of it.
// Throws NotATable when the value is not a list of rows.
Table frame(const Value& rows);
Table frame_with_header(const Value& rows);
// A frame of records (a list of mappings): one row per mapping, one column per key in the order
// the keys are first met; a key a record lacks is a missing cell. Cells as above.
Table frame_from_records(const Value& records);

// to_markdown(index=): pipe table with a header line and a separator line; the row labels
// 0..m-1 in a first column under an empty label when `index` is true. No line break at the end.
std::string to_markdown(const Table& t, bool index = true);

struct CsvOptions {
    char sep = ',';
    std::optional<char> escapechar;  // escapes itself inside fields (no quoting for it)
};
// to_csv(index=, sep=, escapechar=): a header line of the labels then one line per row, each
// ended by "\n". With `index`, a first column of row labels under an empty label.
std::string to_csv(const Table& t, bool index = true, const CsvOptions& opts = {});

// to_html(index=): <table border="1" class="dataframe"> with <thead> and one <tbody>.
std::string to_html(const Table& t, bool index = true);

// tabulate(rows, headers=headers, tablefmt="pipe"): a pipe table without row labels whose first
// line holds the headers. Ragged rows and a short header row are padded with empty cells.
std::string pipe_table(const Rows& rows, const Row& headers);
std::string pipe_table(const std::vector<std::vector<Cell>>& rows, const Row& headers);
// The same for a grid whose first row holds the headers and the others the body, written straight
// from the grid (no copy of its cells): memory is the text's.
std::string pipe_table(const Rows& grid);
std::string pipe_table(const TextGrid& grid);
// The same unpadded: every cell written as it is (in the pipe form, a number as it stands), each
// column's rule three characters (":--", "--:" or "---"), so that the text is in proportion to the
// cells however long one of them is.
std::string pipe_table_unpadded(const TextGrid& grid);

// Pipe lines laid out by given column widths (the HTML table texts): each ends with "\n".
// pipe_row: "|" then, per cell, " " + the cell in the pipe form padded on the right to its
// column's width + " ", joined by "|", then "|". Widths count code points; a cell without a
// width (or a width it already reaches) is written unpadded, a longer cell whole.
// pipe_separator: "|" + per width w a run of w + 2 dashes (none when w + 2 < 1), joined by "|",
// then "|". Widths beyond 2^30 throw std::bad_alloc.
std::string pipe_row(const Row& cells, const std::vector<int64_t>& widths);
std::string pipe_row(const TextGrid::Row& cells, const std::vector<int64_t>& widths);
// At least pipe_row(cells, widths).size(), found without writing the row.
size_t pipe_row_bound(const Row& cells, const std::vector<int64_t>& widths);
size_t pipe_row_bound(const TextGrid::Row& cells, const std::vector<int64_t>& widths);
// The code points a cell takes in the pipe forms ("\\|" and "<br>" included).
size_t pipe_width(std::string_view cell);
std::string pipe_separator(const std::vector<int64_t>& widths);

// Shorthands: to_markdown(frame(rows), index).
std::string markdown(const Rows& rows, bool index = true);

}  // namespace orvant::table_render
