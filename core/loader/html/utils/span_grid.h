// The grid both HTML table builders make: every cell's text in each slot its row and column spans
// cover (stored once, however many slots it fills).
//
// Spans are read as base-10 integers (white space around and a sign allowed, as the host's int()
// reads them) and bounded as browsers bound them: a column span below 1 counts 1 and one above
// 1000 counts 1000; a row span below 0 counts 1, one above 65534 counts 65534, and 0 reaches the
// last row. Cells are laid out as browsers lay them out (each at the first column right of the
// row's previous cell that no cell from a row above still covers), and the grid's columns are the
// columns some cell begins in: a column that cells only reach through their spans (the rest of a
// section row's `colspan="100"` in a three-column table) is left out, and a cell fills the grid
// columns within its span. No cell falls outside the grid.
//
// Spans may not blow a table up: a grid of more slots than both kMaxSlots and kSpanFactor times the
// cells written, or whose spans would repeat more cell text than both kMaxSpanText bytes and
// kSpanFactor times the text written, is refused (SpanBlowUp) before anything is built. A table
// without spans, or whose spans add a few slots per cell, is always built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "utils/index_iterator.h"
#include "utils/text_grid.h"

namespace orvant::loader::html {

using Grid = TextGrid;

struct SpanError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline constexpr int64_t kMaxColspan = 1000;
inline constexpr int64_t kMaxRowspan = 65534;
inline constexpr int64_t kMaxSlots = int64_t{1} << 22;
inline constexpr int64_t kSpanFactor = 4;
inline constexpr int64_t kMaxSpanText = int64_t{64} << 20;

// A table whose spans would blow it up.
struct SpanBlowUp : SpanError {
    SpanBlowUp(int64_t rows, int64_t width, int64_t cells, int64_t text_bytes);
    int64_t rows, width, cells, text_bytes;  // text_bytes: what the spans would repeat
};

// One cell on its own: its text and its span attributes as written (nullopt when absent); a cell
// without spans holds its text alone. Rows (SpanRow) keep their cells more compactly.
class SpanCell {
public:
    SpanCell() = default;
    SpanCell(std::string text, std::optional<std::string> rowspan, std::optional<std::string> colspan);
    SpanCell(const SpanCell& o);
    SpanCell& operator=(const SpanCell& o);
    SpanCell(SpanCell&&) noexcept = default;
    SpanCell& operator=(SpanCell&&) noexcept = default;

    std::string text;
    const std::optional<std::string>& rowspan() const;
    const std::optional<std::string>& colspan() const;

private:
    struct Spans {
        std::optional<std::string> rowspan, colspan;
    };
    std::unique_ptr<Spans> spans_;  // null when the cell has neither
};

// A row of cells as the builders read them. The row keeps its cells' texts end to end in one string
// and the spans of the few cells that have any beside them: a table of millions of short cells costs
// about its text and 4 bytes a cell here (a SpanCell each would cost 40 bytes a cell). A row holds
// less than 4 GiB of text (std::length_error past it).
class SpanRow {
public:
    // A cell of the row: its text and its span attributes as written (nullopt when absent). Valid
    // while the row lives unchanged.
    class Cell {
    public:
        std::string_view text;
        const std::optional<std::string>& rowspan() const;
        const std::optional<std::string>& colspan() const;

    private:
        friend class SpanRow;
        Cell(const SpanRow* row, size_t index, std::string_view t) : text(t), row_(row), index_(index) {}
        const SpanRow* row_;
        size_t index_;
    };
    using const_iterator = IndexIterator<const SpanRow, Cell>;

    SpanRow() = default;
    SpanRow(std::initializer_list<SpanCell> cells);

    void push_back(const SpanCell& cell);
    void add(std::string_view text, const std::optional<std::string>& rowspan,
             const std::optional<std::string>& colspan);
    void reserve(size_t cells) { ends_.reserve(cells); }

    size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    // Whether a cell of the row has a span attribute.
    bool has_spans() const { return !spans_.empty(); }
    Cell operator[](size_t i) const;
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

private:
    struct Spans {
        size_t cell;
        std::optional<std::string> rowspan, colspan;
    };
    const Spans* spans_of(size_t i) const;

    std::string texts_;
    std::vector<uint32_t> ends_;  // where each cell's text ends in texts_
    std::vector<Spans> spans_;  // in cell order
};

// A span attribute as a bounded count (see above); absent gives 1. Throws SpanError with the
// host's message for a text int() refuses ("invalid literal for int() with base 10: 'x'").
int64_t column_span(const std::optional<std::string>& text);
int64_t row_span(const std::optional<std::string>& text);  // 0 stays 0 (to the last row)

// The grid's width: the number of columns cells begin in. Reads every cell's row span and column
// span; a column span that cannot be read on the last cell of a row counts 1 here (the fill
// reports it).
int64_t grid_width(const std::vector<SpanRow>& rows);

// The whole build: columns, span check, fill. Sets `width`, and `rowspans` to the count of rows
// past the last that the cell placed last in each grid column still covers (0 for none). A fill
// that stops prints `fill_failure_prefix` and the message on the console and the grid filled so far
// is returned. Throws SpanError when a span before the fill cannot be read, SpanBlowUp (leaving
// `rows` as they were) when the spans would blow the table up; the fill takes the cells' text out
// of `rows`.
Grid build_grid(std::vector<SpanRow>& rows, int64_t& width, std::vector<int64_t>& rowspans,
                std::string_view fill_failure_prefix);

}  // namespace orvant::loader::html
