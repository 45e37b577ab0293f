/*
 * Builds Table values from plain rows, host values or records, and writes them as pipe (Markdown)
 * tables, CSV or HTML. For pipe output, columns_of turns a Table into per-column cells, with an
 * optional row-label column first. render_pipe then picks each column's alignment from the most
 * generic cell type, measures widths in code points after pipe_cell escaping, and writes the
 * header, rule and body lines. pipe_grid produces the same layout straight from a grid without
 * copying its cells, and reserves the output size first. pipe_row and pipe_separator lay out
 * single lines by widths the caller gives, and check_width caps those widths. to_csv and to_html
 * walk the table row by row through csv_field and html_escape.
 */
#include "platform/table_render/table_render.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>

#include "host/host_rules.h"

namespace orvant::table_render {

namespace {

// Example: a column labelled "a" is at least 3 code points wide, however short its cells are.
constexpr size_t kMinPadding = 2;  // a column is at least its label plus two wide

// None is used only for columns of a table with no body rows; their rule is plain dashes with no
// colon.
enum class Align { Left, Decimal, None };

// How generic a cell's type is when choosing a column's alignment: a column is numeric when its
// most generic cell is an integer or a number (missing cells and "True"/"False" do not count
// against it).
enum Level { kMissing = 0, kBool = 1, kInt = 2, kFloat = 3, kText = 5 };

// A text that parses to infinity or NaN counts as a number only when its lower-case form is
// exactly "inf", "-inf" or "nan".
bool is_number_text(std::string_view s) {
    double v = 0;
    if (!host::parse_float(s, v)) return false;
    if (std::isinf(v) || std::isnan(v)) {
        std::string l = host::lower(s);
        return l == "inf" || l == "-inf" || l == "nan";
    }
    return true;
}

// The order of the checks matters: "True"/"False" rank as kBool before any number test, and an
// integer text stops at kInt, so "3" is never ranked kFloat.
Level level_of_text(std::string_view s) {
    if (s == "True" || s == "False") return kBool;
    if (host::is_int_text(s)) return kInt;
    if (is_number_text(s)) return kFloat;
    return kText;
}

// Missing cells rank lowest (0), so they can never make a column non-numeric.
Level level_of(const Cell& c) { return c ? level_of_text(*c) : kMissing; }

// Digits after the decimal point (or the exponent mark) of a number's text, -1 for integers and
// texts without either.
int after_point(std::string_view s) {
    // Example: "3.25" has its '.' at 1 and length 4, giving 2; "1e5" has no '.', so its 'e' at 1
    // gives 1; "7" is an integer and gives -1.
    if (!is_number_text(s) || host::is_int_text(s)) return -1;
    size_t pos = s.rfind('.');
    if (pos == std::string::npos) pos = host::lower(s).rfind('e');
    if (pos == std::string::npos) return -1;
    return static_cast<int>(host::length(s) - pos - 1);
}

// One physical line per cell in the pipe forms.
std::string pipe_cell(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char ch = s[i];
        if (ch == '\r') {
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
            out += "<br>";
        } else if (ch == '\n') {
            out += "<br>";
        } else if (ch == '|') {
            out += "\\|";
        } else {
            out += ch;
        }
    }
    return out;
}

struct Column {
    std::string header;
    std::vector<Cell> cells;  // one per body row
    // Set only on the row-label column built by columns_of.
    bool numeric_index = false;
};

// Widths count code points through host::length. A text already as wide as `width`, or wider, is
// written whole and never cut.
void pad_right(std::string& out, const std::string& s, size_t width) {
    out += s;
    size_t n = host::length(s);
    if (n < width) out.append(width - n, ' ');
}

// One column of the rule under a pipe table's header: dashes over the column and its two spaces of
// padding, a colon on the side the column is aligned to.
void append_rule(std::string& out, size_t width, Align align) {
    // The two extra dashes cover the single space on each side of the cell. Example: width 3 gives
    // "----:|" for Decimal, ":----|" for Left and "-----|" for None.
    size_t w = width + 2;
    if (align == Align::Decimal) {
        out.append(w - 1, '-');
        out += ':';
    } else if (align == Align::Left) {
        out += ':';
        out.append(w - 1, '-');
    } else {
        out.append(w, '-');
    }
    out += '|';
}

void pad_left(std::string& out, const std::string& s, size_t width) {
    size_t n = host::length(s);
    if (n < width) out.append(width - n, ' ');
    out += s;
}

// The pipe layout shared by to_markdown and pipe_table.
std::string render_pipe(const std::vector<Column>& cols, size_t nrows) {
    // A table with no columns renders as the empty string, not even bars.
    if (cols.empty()) return "";
    struct Laid {
        Align align;
        size_t width;
        std::string header;
        std::vector<std::string> cells;
    };
    std::vector<Laid> laid;
    laid.reserve(cols.size());
    for (const auto& col : cols) {
        Laid l;
        l.header = pipe_cell(col.header);
        // Starting at kBool means a column of only booleans and missing cells stays left-aligned.
        // Example: "1", "2.5" and "True" peak at kFloat and align on the decimal point, but one
        // "x" raises the column to kText and it is left-aligned.
        int level = kBool;
        for (const auto& c : col.cells) level = std::max<int>(level, level_of(c));
        l.align = nrows == 0 ? Align::None : (level == kInt || level == kFloat) ? Align::Decimal : Align::Left;
        l.cells.reserve(col.cells.size());
        // Missing cells become empty texts, so every column holds exactly nrows texts.
        for (const auto& c : col.cells) l.cells.push_back(c ? pipe_cell(*c) : std::string());
        if (l.align == Align::Decimal) {
            // line the decimal points up: pad each number on the right to the most digits after it
            std::vector<int> after(col.cells.size(), -1);
            // Example: "1.5" (1 digit after the point), "2.25" (2) and "3" (-1) give most = 2.
            // They become "1.5 ", "2.25" and "3   ", so right-aligning lines up the points. A
            // missing cell (-1) gets most + 1 spaces, and an all-integer column (most = -1) gets
            // none.
            int most = -1;
            for (size_t r = 0; r < col.cells.size(); ++r) {
                if (col.cells[r]) after[r] = after_point(*col.cells[r]);
                most = std::max(most, after[r]);
            }
            for (size_t r = 0; r < l.cells.size(); ++r)
                l.cells[r].append(static_cast<size_t>(most - after[r]), ' ');
        }
        // The width is measured after the trailing spaces are appended, so the decimal padding is
        // part of it.
        l.width = host::length(l.header) + kMinPadding;
        for (const auto& c : l.cells) l.width = std::max(l.width, host::length(c));
        laid.push_back(std::move(l));
    }
    std::string out;
    // The header and every body row go through this one writer, so all lines share column widths
    // and alignment. Decimal columns are padded on the left (right-aligned), the others on the
    // right.
    auto line = [&](auto&& cell_of) {
        out += '|';
        for (size_t k = 0; k < laid.size(); ++k) {
            out += ' ';
            const std::string& s = cell_of(k);
            if (laid[k].align == Align::Decimal)
                pad_left(out, s, laid[k].width);
            else
                pad_right(out, s, laid[k].width);
            out += " |";
        }
    };
    line([&](size_t k) -> const std::string& { return laid[k].header; });
    // The last body line gets no line feed.
    out += "\n|";
    for (const auto& l : laid) append_rule(out, l.width, l.align);
    for (size_t r = 0; r < nrows; ++r) {
        out += '\n';
        line([&](size_t k) -> const std::string& { return laid[k].cells[r]; });
    }
    return out;
}

// Every column gets one cell per row. A row shorter than the table width gets missing cells, and a
// column past t.columns gets an empty label.
std::vector<Column> columns_of(const Table& t, bool index) {
    const size_t n = t.width();
    std::vector<Column> cols;
    cols.reserve(n + 1);
    // The row-label column is added only when there are rows, so an empty table has no label
    // column even with `index`. Its labels "0".."m-1" rank as kInt, so it is right-aligned.
    if (index && !t.rows.empty()) {
        Column c;
        for (size_t r = 0; r < t.rows.size(); ++r) c.cells.emplace_back(std::to_string(r));
        c.numeric_index = true;
        cols.push_back(std::move(c));
    }
    for (size_t k = 0; k < n; ++k) {
        Column c;
        if (k < t.columns.size()) c.header = t.columns[k];
        c.cells.reserve(t.rows.size());
        for (const auto& row : t.rows) c.cells.push_back(k < row.size() ? row[k] : Cell());
        cols.push_back(std::move(c));
    }
    return cols;
}

Cell cell_of(const Value& v) {
    // None becomes a missing cell, a string is kept as it is, and anything else is shown through
    // the host's str().
    if (v.is_none()) return Cell();
    if (v.is_str()) return v.as_str();
    return host::str(v);
}

std::vector<Cell> row_of(const Value& row) {
    if (!row.is_sequence()) throw NotATable("a table row must be a list, not " + host::type_name(row));
    std::vector<Cell> out;
    out.reserve(row.items().size());
    for (const auto& c : row.items()) out.push_back(cell_of(c));
    return out;
}

const std::vector<Value>& rows_of(const Value& rows) {
    if (!rows.is_sequence()) throw NotATable("table rows must be a list, not " + host::type_name(rows));
    return rows.items();
}

// Labels "0".."n-1" for n columns.
Row integer_labels(size_t n) {
    Row labels;
    labels.reserve(n);
    for (size_t k = 0; k < n; ++k) labels.push_back(std::to_string(k));
    return labels;
}

// The escape character is checked first, so it is only doubled and never by itself causes quoting.
// Otherwise a '"', the separator or '\n' quotes the field, and '"' is doubled. Example with sep
// ',': a,"b becomes "a,""b".
void csv_field(std::string& out, const std::string& s, const CsvOptions& o, bool only_field) {
    bool quote = false;
    std::string body;
    body.reserve(s.size());
    for (char ch : s) {
        if (o.escapechar && ch == *o.escapechar) {
            body += ch;
            body += ch;
            continue;
        }
        if (ch == '"') {
            body += "\"\"";
            quote = true;
            continue;
        }
        if (ch == o.sep || ch == '\n') quote = true;
        body += ch;
    }
    // Unquoted, a line whose only field is empty would be a blank line; quoted, it reads "".
    if (only_field && s.empty()) quote = true;  // a line holding one empty field
    if (quote) out += '"';
    out += body;
    if (quote) out += '"';
}

// Escapes only &, < and >, which is enough for the element text that to_html writes between
// <th>/<td> tags.
void html_escape(std::string& out, const std::string& s) {
    for (char ch : s) {
        switch (ch) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += ch;
        }
    }
}

}  // namespace

// The widest of the label row and every body row.
size_t Table::width() const {
    size_t n = columns.size();
    for (const auto& r : rows) n = std::max(n, r.size());
    return n;
}

// Every string becomes a present cell, so these tables have no missing cells. Labels are made
// after the rows are copied, so they match the longest row.
Table frame(const Rows& rows) {
    Table t;
    t.rows.reserve(rows.size());
    for (const auto& r : rows) t.rows.emplace_back(r.begin(), r.end());
    t.columns = integer_labels(t.width());
    return t;
}

// With no rows, the table is empty and has no labels. Otherwise the first row supplies the labels
// and is not a body row.
Table frame_with_header(const Rows& rows) {
    Table t;
    if (rows.empty()) return t;
    t.columns = rows.front();
    for (size_t i = 1; i < rows.size(); ++i) t.rows.emplace_back(rows[i].begin(), rows[i].end());
    return t;
}

// rows_of throws NotATable before any row is read when the value is not a sequence, and row_of
// throws for the first row that is not one.
Table frame(const Value& rows) {
    Table t;
    for (const auto& r : rows_of(rows)) t.rows.push_back(row_of(r));
    t.columns = integer_labels(t.width());
    return t;
}

Table frame_with_header(const Value& rows) {
    Table t;
    const auto& items = rows_of(rows);
    if (items.empty()) return t;
    // A None label cell becomes an empty label.
    for (auto& c : row_of(items.front())) t.columns.push_back(c ? *c : std::string());
    for (size_t i = 1; i < items.size(); ++i) t.rows.push_back(row_of(items[i]));
    return t;
}

// Example: [{a: 1}, {b: 2, a: 3}] gives columns a and b, with rows [1, missing] and [3, 2]. Keys
// the host treats as equal share one column.
Table frame_from_records(const Value& records) {
    Table t;
    Dict positions;  // key -> column number, with the host's key equality
    std::vector<Value> keys;
    const auto& items = rows_of(records);
    // Every record is checked before any column is built, so a non-mapping anywhere throws before
    // any work is done.
    for (const auto& rec : items)
        if (!rec.is_dict()) throw NotATable("a record must be a dict, not " + host::type_name(rec));
    for (const auto& rec : items)
        for (const auto& [k, v] : rec.as_dict())
            if (!positions.contains(k)) {
                positions.set(k, Value(static_cast<long long>(keys.size())));
                keys.push_back(k);
            }
    for (const auto& k : keys) t.columns.push_back(host::str(k));
    for (const auto& rec : items) {
        // The row starts sized to the full key count, so keys this record lacks stay as missing
        // cells.
        std::vector<Cell> row(keys.size());
        // The lookup always succeeds, because every key of every record was registered in the loop
        // above.
        for (const auto& [k, v] : rec.as_dict()) row[static_cast<size_t>(positions.find(k)->as_int())] = cell_of(v);
        t.rows.push_back(std::move(row));
    }
    return t;
}

std::string to_markdown(const Table& t, bool index) {
    return render_pipe(columns_of(t, index), t.rows.size());
}

std::string markdown(const Rows& rows, bool index) { return to_markdown(frame(rows), index); }

// No row-label column here, unlike to_markdown's default.
std::string pipe_table(const std::vector<std::vector<Cell>>& rows, const Row& headers) {
    Table t;
    t.columns = headers;
    t.rows = rows;
    return render_pipe(columns_of(t, false), t.rows.size());
}

namespace {

// host::length of pipe_cell(s), without making it.
size_t pipe_length(std::string_view s) {
    size_t n = host::length(s);
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') {
            if (i + 1 < s.size() && s[i + 1] == '\n') {
                n += 2;
                ++i;
            } else {
                n += 3;
            }
        } else if (s[i] == '\n') {
            n += 3;
        } else if (s[i] == '|') {
            n += 1;
        }
    }
    return n;
}

}  // namespace

namespace {

// pipe_table of a grid whose rows give their cells as texts (size() and operator[]); unpadded,
// every column is laid out one code point wide.
template <class Grid>
std::string pipe_grid(const Grid& grid, bool padded = true) {
    // An empty grid gives a table with no columns, which renders as "", the same result as a grid
    // whose rows are all empty.
    if (grid.empty()) return pipe_table(Rows{}, Row{});
    const auto& headers = grid[0];
    const size_t nrows = grid.size() - 1;
    size_t n = headers.size();
    for (size_t r = 1; r < grid.size(); ++r) n = std::max(n, grid[r].size());
    if (n == 0) return "";
    // Returns views into the grid, so body cells are never copied while measuring.
    auto cell = [&](size_t r, size_t k) -> std::optional<std::string_view> {  // body row r, column k
        const auto& row = grid[r + 1];
        if (k < row.size()) return std::string_view(row[k]);
        return std::nullopt;  // missing
    };
    struct Col {
        Align align;
        size_t width;
        int most;  // digits after the point of the column's numbers (decimal alignment)
    };
    std::vector<Col> cols(n);
    size_t bytes = 0;
    for (size_t k = 0; k < n; ++k) {
        // The same alignment rule as render_pipe, so both paths align the same cells alike.
        int level = kBool;
        for (size_t r = 0; r < nrows; ++r) {
            const std::optional<std::string_view> c = cell(r, k);
            level = std::max<int>(level, c ? level_of_text(*c) : kMissing);
        }
        Col& col = cols[k];
        col.align = nrows == 0 ? Align::None : (level == kInt || level == kFloat) ? Align::Decimal : Align::Left;
        col.most = -1;
        // With width 1, padding never lengthens a non-empty cell, and each rule becomes three
        // characters (":--", "--:" or "---"). The 5 bytes are this column's per-line share of the
        // reserve estimate.
        if (!padded) {
            col.width = 1;
            bytes += 5;
            continue;
        }
        if (col.align == Align::Decimal)
            for (size_t r = 0; r < nrows; ++r)
                if (const std::optional<std::string_view> c = cell(r, k)) col.most = std::max(col.most, after_point(*c));
        // Measures what render_pipe would build without building it: the header's escaped length
        // plus 2, widened by each cell's escaped length plus its decimal trailing spaces.
        col.width = pipe_length(k < headers.size() ? std::string_view(headers[k]) : std::string_view()) + kMinPadding;
        for (size_t r = 0; r < nrows; ++r) {
            const std::optional<std::string_view> c = cell(r, k);
            size_t len = c ? pipe_length(*c) : 0;
            // A missing cell counts as -1 digits after the point, so it takes most + 1 spaces, as
            // in render_pipe.
            if (col.align == Align::Decimal) len += static_cast<size_t>(col.most - (c ? after_point(*c) : -1));
            col.width = std::max(col.width, len);
        }
        // One space before the cell and " |" after it.
        bytes += col.width + 4;
    }
    std::string out;
    if (padded) {
        // Covers the header line, the rule and each body line, with both line-feed bytes included.
        out.reserve(bytes * (nrows + 2) + 2);
    } else {
        // the cells' bytes as they are written (a line break grows by 3, a bar by 1), the rule and
        // each line's bars and blanks
        size_t cells = 0;
        // Unpadded cells are written whole, so their bytes plus escape growth are added. Counting
        // each '\r' as 3 overcounts a "\r\n" pair, which only adds 2, so the reserve stays at
        // least enough.
        for (size_t r = 0; r < grid.size(); ++r)
            for (size_t k = 0; k < grid[r].size(); ++k) {
                const std::string_view c = grid[r][k];
                cells += c.size();
                for (char ch : c) cells += ch == '\n' || ch == '\r' ? 3 : ch == '|' ? 1 : 0;
            }
        out.reserve(cells + bytes * (nrows + 2) + 2);
    }
    // One buffer reused for every cell, so each cell does not need a new string.
    std::string piece;
    auto line = [&](auto&& text_of) {
        out += '|';
        for (size_t k = 0; k < n; ++k) {
            out += ' ';
            text_of(k, piece);
            if (cols[k].align == Align::Decimal)
                pad_left(out, piece, cols[k].width);
            else
                pad_right(out, piece, cols[k].width);
            out += " |";
        }
    };
    line([&](size_t k, std::string& p) { p = pipe_cell(k < headers.size() ? std::string_view(headers[k]) : std::string_view()); });
    out += "\n|";
    for (const Col& c : cols) append_rule(out, c.width, c.align);
    for (size_t r = 0; r < nrows; ++r) {
        out += '\n';
        line([&](size_t k, std::string& p) {
            const std::optional<std::string_view> c = cell(r, k);
            p = pipe_cell(c ? *c : std::string_view());
            // Decimal trailing spaces are added only in the padded form. Unpadded numbers are
            // written as they stand.
            if (padded && cols[k].align == Align::Decimal)
                p.append(static_cast<size_t>(cols[k].most - (c ? after_point(*c) : -1)), ' ');
        });
    }
    return out;
}

}  // namespace

std::string pipe_table(const Rows& grid) { return pipe_grid(grid); }
std::string pipe_table(const TextGrid& grid) { return pipe_grid(grid); }
std::string pipe_table_unpadded(const TextGrid& grid) { return pipe_grid(grid, false); }

// Every string becomes a present cell.
std::string pipe_table(const Rows& rows, const Row& headers) {
    std::vector<std::vector<Cell>> cells;
    cells.reserve(rows.size());
    for (const auto& r : rows) cells.emplace_back(r.begin(), r.end());
    return pipe_table(cells, headers);
}

namespace {
// A width beyond 2^30 fails as an allocation failure before any padding is appended.
constexpr int64_t kMaxWidth = int64_t{1} << 30;
void check_width(int64_t w) {
    if (w > kMaxWidth) throw std::bad_alloc();
}
}  // namespace

namespace {

template <class Cells>
std::string pipe_row_of(const Cells& cells, const std::vector<int64_t>& widths) {
    std::string out = "|";
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i) out += '|';
        out += ' ';
        int64_t w = i < widths.size() ? widths[i] : 0;
        check_width(w);
        pad_right(out, pipe_cell(cells[i]), w > 0 ? static_cast<size_t>(w) : 0);
        out += ' ';
    }
    out += "|\n";
    return out;
}

template <class Cells>
size_t pipe_row_bound_of(const Cells& cells, const std::vector<int64_t>& widths) {
    size_t n = 3;  // the bars at both ends and the line feed
    for (size_t i = 0; i < cells.size(); ++i) {
        // the cell in the pipe form (a line break grows by 3, a bar by 1), its padding (at most its
        // width), the spaces around it and the bar before it
        const std::string_view cell = cells[i];
        n += cell.size() + 3;
        for (char ch : cell) n += ch == '\n' || ch == '\r' ? 3 : ch == '|' ? 1 : 0;
        if (i < widths.size() && widths[i] > 0) n += static_cast<size_t>(widths[i]);
    }
    return n;
}

}  // namespace

std::string pipe_row(const Row& cells, const std::vector<int64_t>& widths) { return pipe_row_of(cells, widths); }
std::string pipe_row(const TextGrid::Row& cells, const std::vector<int64_t>& widths) {
    return pipe_row_of(cells, widths);
}

size_t pipe_row_bound(const Row& cells, const std::vector<int64_t>& widths) { return pipe_row_bound_of(cells, widths); }
size_t pipe_row_bound(const TextGrid::Row& cells, const std::vector<int64_t>& widths) {
    return pipe_row_bound_of(cells, widths);
}

// Builds the pipe form and counts its code points, unlike pipe_length, which counts without
// building.
size_t pipe_width(std::string_view cell) { return host::length(pipe_cell(cell)); }

std::string pipe_separator(const std::vector<int64_t>& widths) {
    std::string out = "|";
    for (size_t i = 0; i < widths.size(); ++i) {
        if (i) out += '|';
        check_width(widths[i]);
        // Example: widths {3, -5} give "|-----||\n". A width of -2 or less gives an empty run.
        if (widths[i] + 2 > 0) out.append(static_cast<size_t>(widths[i] + 2), '-');
    }
    out += "|\n";
    return out;
}

// The index column adds one field to every line. Missing cells and empty strings are both written
// as empty fields.
std::string to_csv(const Table& t, bool index, const CsvOptions& opts) {
    const size_t n = t.width();
    const size_t fields = n + (index ? 1 : 0);
    std::string out;
    auto line = [&](auto&& field_of) {
        for (size_t k = 0; k < fields; ++k) {
            if (k) out += opts.sep;
            // A single-field line marks its field as the only one, so an empty value is written as
            // "".
            csv_field(out, field_of(k), opts, fields == 1);
        }
        out += '\n';
    };
    // Static, so the field lambdas can return a reference that outlives each call.
    static const std::string empty;
    line([&](size_t k) -> const std::string& {
        if (index) {
            if (k == 0) return empty;
            --k;
        }
        return k < t.columns.size() ? t.columns[k] : empty;
    });
    for (size_t r = 0; r < t.rows.size(); ++r) {
        const auto& row = t.rows[r];
        // Built outside the lambda so the reference the lambda returns stays valid while csv_field
        // reads it.
        std::string label = std::to_string(r);
        line([&](size_t k) -> const std::string& {
            if (index) {
                if (k == 0) return label;
                --k;
            }
            return k < row.size() && row[k] ? *row[k] : empty;
        });
    }
    return out;
}

// Header and body cells run over the full table width, so ragged rows get empty <td> elements. Row
// labels are <th> elements holding the row position.
std::string to_html(const Table& t, bool index) {
    const size_t n = t.width();
    std::string out = "<table border=\"1\" class=\"dataframe\">\n  <thead>\n    <tr style=\"text-align: right;\">\n";
    if (index) out += "      <th></th>\n";
    for (size_t k = 0; k < n; ++k) {
        out += "      <th>";
        if (k < t.columns.size()) html_escape(out, t.columns[k]);
        out += "</th>\n";
    }
    out += "    </tr>\n  </thead>\n  <tbody>\n";
    for (size_t r = 0; r < t.rows.size(); ++r) {
        const auto& row = t.rows[r];
        out += "    <tr>\n";
        if (index) out += "      <th>" + std::to_string(r) + "</th>\n";
        for (size_t k = 0; k < n; ++k) {
            out += "      <td>";
            if (k < row.size() && row[k]) html_escape(out, *row[k]);
            out += "</td>\n";
        }
        out += "    </tr>\n";
    }
    out += "  </tbody>\n</table>";
    return out;
}

}  // namespace orvant::table_render
