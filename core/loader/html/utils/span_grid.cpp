#include "loader/html/utils/span_grid.h"

#include <algorithm>

#include "host/host_rules.h"
#include "platform/logging/console.h"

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

}  // namespace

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
                cols = column_span(cells[i].colspan);
            } else {
                try {
                    cols = column_span(cells[i].colspan);
                } catch (const SpanError&) {
                    cols = 1;
                }
            }
            row_width += cols;
            int64_t rs = row_span(cells[i].rowspan);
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

Grid empty_grid(size_t rows, int64_t width) {
    if (width > 0 && static_cast<int64_t>(rows) > kMaxSlots / width)
        throw SpanError("table too large: " + std::to_string(rows) + " rows by " + std::to_string(width) +
                        " columns (at most " + std::to_string(kMaxSlots) + " cells)");
    return Grid(rows, std::vector<std::string>(static_cast<size_t>(width)));
}

void fill_grid(Grid& grid, const std::vector<SpanRow>& rows, std::vector<int64_t>& rowspans) {
    rowspans.clear();
    const int64_t n = static_cast<int64_t>(grid.size());
    const int64_t width = grid.empty() ? 0 : static_cast<int64_t>(grid[0].size());
    auto at = [&](int64_t col) -> int64_t& {
        if (col >= static_cast<int64_t>(rowspans.size())) rowspans.resize(static_cast<size_t>(col) + 1, 0);
        return rowspans[static_cast<size_t>(col)];
    };
    for (int64_t row = 0; row < n && row < static_cast<int64_t>(rows.size()); ++row) {
        int64_t span_offset = 0;
        const SpanRow& cells = rows[static_cast<size_t>(row)];
        for (size_t i = 0; i < cells.size(); ++i) {
            int64_t col = static_cast<int64_t>(i) + span_offset;
            while (col < static_cast<int64_t>(rowspans.size()) && rowspans[static_cast<size_t>(col)] != 0) {
                ++span_offset;
                ++col;
            }
            int64_t rs = row_span(cells[i].rowspan);
            if (rs == 0) rs = n - row;
            at(col) = rs;
            int64_t cs = column_span(cells[i].colspan);
            span_offset += cs - 1;
            int64_t last_row = std::min(n, row + rs), last_col = std::min(width, col + cs);
            for (int64_t r = row; r < last_row; ++r)
                for (int64_t c = col; c < last_col; ++c) grid[static_cast<size_t>(r)][static_cast<size_t>(c)] = cells[i].text;
            for (int64_t c = col; c < last_col; ++c) at(c) = rs;
        }
        for (int64_t& v : rowspans) v = v > 1 ? v - 1 : 0;
    }
    while (!rowspans.empty() && rowspans.back() == 0) rowspans.pop_back();
}

Grid build_grid(const std::vector<SpanRow>& rows, int64_t& width, std::vector<int64_t>& rowspans,
                std::string_view fill_failure_prefix) {
    width = grid_width(rows);
    Grid grid = empty_grid(rows.size(), width);
    try {
        fill_grid(grid, rows, rowspans);
    } catch (const SpanError& e) {
        orvant::console::print_line(std::string(fill_failure_prefix) + e.what());
    }
    return grid;
}

}  // namespace orvant::loader::html
