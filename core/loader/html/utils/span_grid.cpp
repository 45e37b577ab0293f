#include "loader/html/utils/span_grid.h"

#include <algorithm>
#include <limits>

#include "host/host_rules.h"
#include "platform/logging/console.h"
#include "utils/memory.h"

namespace orvant::loader::html {

namespace {

// int(text) as the host reads it, saturated far beyond every bound used here.
int64_t parse_int(const std::string& text) {
    if (!host::is_int_text(text)) throw SpanError("invalid literal for int() with base 10: " + host::repr_str(text));
    std::string_view s = host::strip(text);
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    int64_t v = 0;
    while (i < s.size()) {
        char32_t cp = host::next_code_point(s, i);
        int d = host::decimal_value(cp);
        if (d < 0) continue;  // underscores between digits
        v = std::min<int64_t>(v * 10 + d, int64_t{1} << 40);
    }
    return negative ? -v : v;
}

const std::optional<std::string> kAbsent;

}  // namespace

SpanCell::SpanCell(std::string t, std::optional<std::string> rowspan, std::optional<std::string> colspan)
    : text(std::move(t)) {
    if (rowspan || colspan) spans_ = std::make_unique<Spans>(Spans{std::move(rowspan), std::move(colspan)});
}

SpanCell::SpanCell(const SpanCell& o) : text(o.text) {
    if (o.spans_) spans_ = std::make_unique<Spans>(*o.spans_);
}

SpanCell& SpanCell::operator=(const SpanCell& o) {
    if (this != &o) *this = SpanCell(o);
    return *this;
}

const std::optional<std::string>& SpanCell::rowspan() const { return spans_ ? spans_->rowspan : kAbsent; }

const std::optional<std::string>& SpanCell::colspan() const { return spans_ ? spans_->colspan : kAbsent; }

SpanRow::SpanRow(std::initializer_list<SpanCell> cells) {
    reserve(cells.size());
    for (const SpanCell& c : cells) push_back(c);
}

void SpanRow::push_back(const SpanCell& cell) { add(cell.text, cell.rowspan(), cell.colspan()); }

void SpanRow::add(std::string_view text, const std::optional<std::string>& rowspan,
                  const std::optional<std::string>& colspan) {
    if (text.size() > std::numeric_limits<uint32_t>::max() - texts_.size())
        throw std::length_error("a table row of 4 GiB or more of text");
    if (rowspan || colspan) spans_.push_back(Spans{ends_.size(), rowspan, colspan});
    texts_ += text;
    ends_.push_back(static_cast<uint32_t>(texts_.size()));
}

SpanRow::Cell SpanRow::operator[](size_t i) const {
    const size_t start = i == 0 ? 0 : ends_[i - 1];
    return Cell(this, i, std::string_view(texts_).substr(start, ends_[i] - start));
}

const SpanRow::Spans* SpanRow::spans_of(size_t i) const {
    auto it = std::lower_bound(spans_.begin(), spans_.end(), i, [](const Spans& s, size_t k) { return s.cell < k; });
    return it != spans_.end() && it->cell == i ? &*it : nullptr;
}

const std::optional<std::string>& SpanRow::Cell::rowspan() const {
    const Spans* s = row_->spans_of(index_);
    return s ? s->rowspan : kAbsent;
}

const std::optional<std::string>& SpanRow::Cell::colspan() const {
    const Spans* s = row_->spans_of(index_);
    return s ? s->colspan : kAbsent;
}

int64_t column_span(const std::optional<std::string>& text) {
    if (!text) return 1;
    return std::clamp<int64_t>(parse_int(*text), 1, kMaxColspan);
}

int64_t row_span(const std::optional<std::string>& text) {
    if (!text) return 1;
    int64_t v = parse_int(*text);
    if (v < 0) return 1;
    return std::min(v, kMaxRowspan);
}

int64_t grid_width(const std::vector<SpanRow>& rows) {
    const size_t n = rows.size();
    // covered[r]: columns that cells of earlier rows still cover in row r (difference array)
    std::vector<int64_t> diff(n + 1, 0);
    int64_t covered = 0, width = 0;
    for (size_t r = 0; r < n; ++r) {
        covered += diff[r];
        int64_t row_width = covered;
        const SpanRow& cells = rows[r];
        for (size_t i = 0; i < cells.size(); ++i) {
            int64_t cols = 1;
            if (i + 1 < cells.size()) {
                cols = column_span(cells[i].colspan());
            } else {
                try {
                    cols = column_span(cells[i].colspan());
                } catch (const SpanError&) {
                    cols = 1;
                }
            }
            row_width += cols;
            int64_t rs = row_span(cells[i].rowspan());
            if (rs == 0) rs = static_cast<int64_t>(n - r);
            size_t end = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(r) + rs, static_cast<int64_t>(n)));
            if (end > r + 1) {
                diff[r + 1] += cols;
                diff[end] -= cols;
            }
        }
        width = std::max(width, row_width);
    }
    return width;
}

SpanBlowUp::SpanBlowUp(int64_t rows_, int64_t width_, int64_t cells_, int64_t text_bytes_)
    : SpanError("its spans would make " + std::to_string(rows_) + " rows by " + std::to_string(width_) +
                " columns out of " + std::to_string(cells_) + " cells" +
                (text_bytes_ > 0 ? ", repeating " + std::to_string(text_bytes_) + " bytes of cell text" : std::string())),
      rows(rows_),
      width(width_),
      cells(cells_),
      text_bytes(text_bytes_) {}

namespace {

int64_t slot_bound(int64_t cells) { return std::max(kMaxSlots, kSpanFactor * cells); }

}  // namespace

Grid empty_grid(size_t rows, int64_t width, int64_t cells) {
    if (width > 0 && static_cast<int64_t>(rows) > slot_bound(cells) / width)
        throw SpanBlowUp(static_cast<int64_t>(rows), width, cells, 0);
    return Grid(rows, static_cast<size_t>(width));
}

void check_spans(const std::vector<SpanRow>& rows, int64_t width) {
    const int64_t n = static_cast<int64_t>(rows.size());
    int64_t cells = 0, text = 0, repeated = 0;
    for (int64_t r = 0; r < n; ++r) {
        const SpanRow& row = rows[static_cast<size_t>(r)];
        cells += static_cast<int64_t>(row.size());
        for (const SpanRow::Cell c : row) {
            const int64_t size = static_cast<int64_t>(c.text.size());
            text += size;
            if (size == 0) continue;
            // An unreadable span counts 1 here; the fill reports it.
            int64_t rs = 1, cs = 1;
            try {
                rs = row_span(c.rowspan());
                cs = column_span(c.colspan());
            } catch (const SpanError&) {
            }
            if (rs == 0 || rs > n - r) rs = n - r;
            cs = std::min(cs, std::max<int64_t>(width, 1));
            // at most 65534 x 1000 slots: no overflow
            repeated = std::min<int64_t>(repeated + size * (rs * cs - 1), int64_t{1} << 60);
        }
    }
    if (width > 0 && n > slot_bound(cells) / width) throw SpanBlowUp(n, width, cells, 0);
    if (repeated > std::max(kMaxSpanText, kSpanFactor * text)) throw SpanBlowUp(n, width, cells, repeated);
}

namespace {

// fill_grid into a grid of `width` columns and `n` rows, whose rows past the grid's own are added
// when first written (rows not reached stay as they are): the cells' rows go as the grid's rows
// come.
void fill_rows(Grid& grid, int64_t n, int64_t width, std::vector<SpanRow>& rows, std::vector<int64_t>& rowspans) {
    rowspans.clear();
    auto reach = [&](int64_t r) {
        if (static_cast<int64_t>(grid.size()) <= r) grid.add_rows(static_cast<size_t>(r) + 1 - grid.size(), static_cast<size_t>(width));
    };
    auto at = [&](int64_t col) -> int64_t& {
        if (col >= static_cast<int64_t>(rowspans.size())) rowspans.resize(static_cast<size_t>(col) + 1, 0);
        return rowspans[static_cast<size_t>(col)];
    };
    FreedMemory freed;  // the cells go as the grid's rows come
    for (int64_t row = 0; row < n && row < static_cast<int64_t>(rows.size()); ++row) {
        int64_t span_offset = 0;
        SpanRow& cells = rows[static_cast<size_t>(row)];
        for (size_t i = 0; i < cells.size(); ++i) {
            int64_t col = static_cast<int64_t>(i) + span_offset;
            while (col < static_cast<int64_t>(rowspans.size()) && rowspans[static_cast<size_t>(col)] != 0) {
                ++span_offset;
                ++col;
            }
            int64_t rs = row_span(cells[i].rowspan());
            if (rs == 0) rs = n - row;
            at(col) = rs;
            int64_t cs = column_span(cells[i].colspan());
            span_offset += cs - 1;
            int64_t last_row = std::min(n, row + rs), last_col = std::min(width, col + cs);
            if (std::max<int64_t>(col, 0) < last_col) {
                const TextGrid::Text text = grid.add_text(cells[i].text);
                reach(last_row - 1);
                for (int64_t r = row; r < last_row; ++r)
                    for (int64_t c = std::max<int64_t>(col, 0); c < last_col; ++c)
                        grid.set(static_cast<size_t>(r), static_cast<size_t>(c), text);
            }
            for (int64_t c = std::max<int64_t>(col, 0); c < last_col; ++c) at(c) = rs;
        }
        freed.freed(cells.size());
        cells = SpanRow();  // placed: its memory goes
        for (int64_t& v : rowspans) v = v > 1 ? v - 1 : 0;
    }
    while (!rowspans.empty() && rowspans.back() == 0) rowspans.pop_back();
}

}  // namespace

void fill_grid(Grid& grid, std::vector<SpanRow>& rows, std::vector<int64_t>& rowspans) {
    fill_rows(grid, static_cast<int64_t>(grid.size()), grid.empty() ? 0 : static_cast<int64_t>(grid[0].size()), rows,
              rowspans);
}

Grid build_grid(std::vector<SpanRow>& rows, int64_t& width, std::vector<int64_t>& rowspans,
                std::string_view fill_failure_prefix) {
    width = grid_width(rows);
    check_spans(rows, width);
    size_t text = 0;
    for (const SpanRow& r : rows)
        for (const SpanRow::Cell c : r) text += c.text.size();
    const int64_t n = static_cast<int64_t>(rows.size());
    // The grid's rows get their slots as the fill reaches them, each row of cells going once
    // placed: the cells and the grid are not held whole at once. Each cell's text is stored once.
    Grid grid;
    grid.reserve(text, rows.size() * static_cast<size_t>(width));
    try {
        fill_rows(grid, n, width, rows, rowspans);
    } catch (const SpanError& e) {
        orvant::console::print_line(std::string(fill_failure_prefix) + e.what());
    }
    grid.add_rows(rows.size() - grid.size(), static_cast<size_t>(width));
    return grid;
}

}  // namespace orvant::loader::html
