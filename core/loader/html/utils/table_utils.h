// Tables of a parsed page as table records, and table records as pipe text.
//
// A table record is {"table_meta": {"table_row_type": [...], "max_char_count_per_column": [...]},
// "table_content": grid}. The rows are the table's own rows in document order: `tr` elements that
// are children of the table or of its thead, tbody or tfoot children and hold a td or th
// somewhere inside (rows of nested tables never count); a form that wraps rows there (the legacy
// <table><form><tr>, which the parser keeps as their parent) is looked through, nested forms too.
// A row's cells are its td and th children, and the td and th inside an element that wraps them
// in the row (a form), in document order. Cell text is the cell's text content with white space
// folded: entities decoded, words kept apart where br or a block element stands between them; a
// table that is a child of the cell stands in the text as its markup (white space folded). The
// grid spreads spans as span_grid.h says. Row types: "header" when the row's parent (past the
// forms wrapping it) is a thead, "footer" when it is a tfoot, else "header" when every td and th
// inside the row is a th, else "body". Widths: per column, the most code points of any of its
// slots.
//
// get_table never throws for what a page holds: a failure prints "Error in get_table: " and the
// message on the console and gives the failure record {"table_meta": {}, "table_content": []};
// a cell whose column span cannot be read ends the fill with "Error in _extract_content: " and
// the message, and the record keeps the grid filled so far. A table whose spans would blow it up
// (span_grid.h) gives the failure record too, with a warning through the "TableUtils" logger that
// names it; the record then keeps the cell text of each row (refused, row_texts).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "loader/html/utils/span_grid.h"
#include "platform/html/html_document.h"
#include "value/value.h"

struct _xmlNode;

namespace orvant::loader::html {

struct TableRecord {
    bool failed = false;
    bool refused = false;                // failed because the spans would blow the table up
    std::vector<std::string> row_texts;  // then: each row's non-empty cell texts, one per line
    std::vector<std::string> row_types;
    std::vector<int64_t> widths;
    Grid grid;
    // The record as a value (the failure record when failed); the rvalue form moves the cells.
    Value to_value() const&;
    Value to_value() &&;
};

class TableUtils {
public:
    explicit TableUtils(orvant::html::Selector table);
    // A node list, answered as its queries are: the rows of every table element in it, in order
    // (an empty list has no rows; it is not a failure).
    explicit TableUtils(const orvant::html::SelectorList& tables);
    // The page the table is on, for the refusal warning (its source).
    void set_page(std::string page) { page_ = std::move(page); }
    // Makes get_table free each row's nodes once it has read them, so that a large table's tree
    // and its grid are not held at once; the warning then names the table by `place` (its place
    // among the page's tables, read before any was freed). Only for a page nothing else reads.
    void free_rows_read(size_t place) {
        free_rows_ = true;
        place_ = place;
    }

    TableRecord get_table();
    // The grid alone (may throw SpanError; prints the fill's failure line itself).
    Grid extract_table();
    std::vector<std::string> extract_table_row_type() const;
    static std::vector<int64_t> extract_max_char_count(const Grid& grid);
    static std::string get_row_type(_xmlNode* row);
    // Raises colcount to the width one row needs: the column spans of its cells (as the grid
    // reads them) plus one column for each of `pending` cells of rows above that still cover this
    // row. Throws SpanError for a column span that cannot be read.
    void update_col_count(const std::vector<_xmlNode*>& row_cells, size_t pending);

    const orvant::html::Selector& table_selector() const { return table_; }
    int64_t colcount() const { return colcount_; }
    // Column -> rows still covered, after the last build (non-zero entries).
    const std::vector<int64_t>& rowspans() const { return rowspans_; }

private:
    // The rows of the table (or of every table of a node list); SpanError when a single selection
    // is not an element.
    std::vector<_xmlNode*> rows() const;

    orvant::html::Selector table_;
    std::vector<orvant::html::Selector> list_;
    bool is_list_ = false;
    int64_t colcount_ = 0;
    std::vector<int64_t> rowspans_;
    std::string page_;
    bool free_rows_ = false;
    size_t place_ = 0;
};

// How a warning names a table: its place among the page's tables, its id when it has one, and
// the page when given ("table 3 (id "prices") of page https://...").
std::string table_name(_xmlNode* table, std::string_view page = {});
// The same with the table's place among the page's tables already known.
std::string table_name(_xmlNode* table, size_t place, std::string_view page);
// Each table element of the page with its place among them (1 for the first in document order).
using TablePlaces = std::unordered_map<_xmlNode*, size_t>;
TablePlaces table_places(_xmlNode* root);
// Frees the nodes inside an element (the element and its attributes stay), or a packed row's bytes.
void free_children(_xmlNode* element);
// The row texts kept of a refused table: each row's non-empty cell texts joined by line feeds
// (rows without text give none).
std::vector<std::string> row_texts(const std::vector<SpanRow>& rows);

// The table's rows, and a row's cells, as the record uses them.
std::vector<_xmlNode*> table_rows(_xmlNode* table);
std::vector<_xmlNode*> row_cells(_xmlNode* row);
std::string cell_text(_xmlNode* cell);

// The grid as a list of rows of str.
List grid_rows(const Grid& grid);

// The table record of a table element.
Value table_record(const orvant::html::DocumentPtr& doc, _xmlNode* table);
// Given `places` (the page's, read before any table was freed), the rows' nodes are freed once read
// (see TableUtils::free_rows_read).
TableRecord read_table(const orvant::html::DocumentPtr& doc, _xmlNode* table, std::string_view page,
                       const TablePlaces* places = nullptr);

// How pipe lines are laid out: each column padded to its width, or (None) every cell written as
// it is, with a separator of three dashes per column ("| a | bb |", "|---|---|").
enum class Padding { Widths, None };

// The pipe text blocks of a record's parts: a new block at every header row that follows a
// non-header row; each block its header rows (or, first, the made-up "Data 1".. header that
// widens `widths` to fit), one separator line before the first body or footer row, its body rows
// and its footer rows last. Throws std::out_of_range when the parts do not fit together.
std::vector<std::string> convert_to_texts(const Grid& grid, const std::vector<std::string>& row_types,
                                          std::vector<int64_t>& widths, Padding padding = Padding::Widths);
// The same for a grid given up (a large table on its way to its text): the text gets its room at
// once, and the grid's memory goes when the text is written (the grid is left empty).
std::vector<std::string> convert_to_texts(Grid&& grid, const std::vector<std::string>& row_types,
                                          std::vector<int64_t>& widths, Padding padding = Padding::Widths);

}  // namespace orvant::loader::html
