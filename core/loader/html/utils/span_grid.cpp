#include "loader/html/utils/span_grid.h"

#include <algorithm>
#include <limits>
#include <map>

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

namespace {

// Where a table's cells go, row by row, as browsers lay them out: each cell at the first column,
// from just right of the row's previous cell on, that no cell of a row above still covers. A cell
// covers its columns for the rows it spans; where cells overlap, the one placed last decides.
// Columns here are positions in that layout; the grid keeps only those a cell begins in.
class Placer {
public:
    explicit Placer(int64_t rows) : rows_(rows) {}

    void start_row(int64_t row) {
        row_ = row;
        cursor_ = 0;
    }
    // No cell of a row above covers anything any more, as far as placed so far (a plain table).
    bool idle() const { return covers_.empty(); }

    // The column the row's next cell begins in.
    int64_t start() {
        while (!covers_.empty()) {
            auto it = covers_.upper_bound(cursor_);
            if (it == covers_.begin()) break;
            --it;
            if (cursor_ >= it->second.end) break;
            if (it->second.until <= row_) {  // it covers no row from here on
                covers_.erase(it);
                break;
            }
            cursor_ = it->second.end;
        }
        return cursor_;
    }

    // The cell that begins at `col` (what start() gave) covers `rows` rows (at least 1; 0 to the
    // last row) and `cols` columns.
    void cover(int64_t col, int64_t rows, int64_t cols) {
        const int64_t end = col + cols;
        const int64_t until = rows == 0 ? rows_ : row_ + rows;
        if (!covers_.empty()) {
            // what earlier cells covered in [col, end) is overwritten
            auto it = covers_.upper_bound(col);
            if (it != covers_.begin()) {
                auto before = std::prev(it);
                const Cover was = before->second;
                if (was.end > col) {
                    before->second.end = col;
                    if (was.end > end) it = covers_.emplace_hint(it, end, was);
                    if (before->first == col) covers_.erase(before);
                }
            }
            while (it != covers_.end() && it->first < end) {
                const Cover was = it->second;
                it = covers_.erase(it);
                if (was.end > end) {
                    covers_.emplace_hint(it, end, was);
                    break;
                }
            }
        }
        if (until > row_ + 1) covers_.emplace(col, Cover{end, until});
        cursor_ = end;
    }

    // Each run of columns still covered after the first `done` rows, with the rows it still covers.
    template <class F>
    void for_each_pending(int64_t done, F&& f) const {
        for (const auto& [first, c] : covers_)
            if (c.until > done) f(first, c.end, c.until - done);
    }

private:
    struct Cover {
        int64_t end, until;  // columns [first, end) are covered in rows before `until`
    };
    int64_t rows_;
    int64_t row_ = 0, cursor_ = 0;
    std::map<int64_t, Cover> covers_;  // by first column; never overlapping
};

// The columns cells begin in, as runs of consecutive columns (a plain table's are one run).
class BeginColumns {
public:
    void add(int64_t first, int64_t end) {
        if (first >= end) return;
        auto it = hint_;  // cells come left to right: mostly in or just right of the last run
        if (it == runs_.end() || first < it->first || first > it->second) {
            it = runs_.upper_bound(first);
            if (it != runs_.begin() && std::prev(it)->second >= first)
                --it;
            else
                it = runs_.emplace_hint(it, first, end);
        }
        it->second = std::max(it->second, end);
        for (auto next = std::next(it); next != runs_.end() && next->first <= it->second; next = runs_.erase(next))
            it->second = std::max(it->second, next->second);
        hint_ = it;
    }
    const std::map<int64_t, int64_t>& runs() const { return runs_; }

private:
    std::map<int64_t, int64_t> runs_;  // first column -> one past the last
    std::map<int64_t, int64_t>::iterator hint_ = runs_.end();
};

// The grid's columns: the columns cells begin in, numbered left to right.
class GridColumns {
public:
    GridColumns() = default;
    explicit GridColumns(const BeginColumns& begins) {
        runs_.reserve(begins.runs().size());
        for (const auto& [first, end] : begins.runs()) {
            runs_.push_back(Run{first, end, width_});
            width_ += end - first;
        }
    }
    int64_t width() const { return width_; }
    // Whether the columns are 0, 1, ... (no column is left out).
    bool plain() const { return runs_.size() <= 1 && (runs_.empty() || runs_[0].first == 0); }
    // The grid column of the first column at or right of `col` that a cell begins in (width()
    // when none): a cell over columns [a, b) fills grid columns [index(a), index(b)).
    int64_t index(int64_t col) const {
        if (runs_.empty()) return 0;
        if (!runs_[hint_].holds(col)) {
            auto it = std::upper_bound(runs_.begin(), runs_.end(), col, [](int64_t c, const Run& r) { return c < r.first; });
            if (it == runs_.begin()) return 0;
            hint_ = static_cast<size_t>(it - runs_.begin()) - 1;
        }
        const Run& r = runs_[hint_];
        return r.base + std::min(col, r.end) - r.first;
    }

private:
    struct Run {
        int64_t first, end, base;  // columns [first, end) are grid columns base, base + 1, ...
        bool holds(int64_t c) const { return first <= c && c <= end; }
    };
    std::vector<Run> runs_;
    int64_t width_ = 0;
    mutable size_t hint_ = 0;  // the run the last index() fell in (cells come left to right)
};

}  // namespace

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

// A row placed as 0, 1, 2, ... with nothing to look up: no spans of its own, none from above.
bool plain_row(const SpanRow& cells, const Placer& placer) { return !cells.has_spans() && placer.idle(); }

// The columns cells begin in, every cell placed as the fill places it. Throws SpanError for a
// span that cannot be read, save a row's last cell's column span, which counts 1 here (the fill
// reports it).
GridColumns grid_columns(const std::vector<SpanRow>& rows) {
    const int64_t n = static_cast<int64_t>(rows.size());
    Placer placer(n);
    BeginColumns begins;
    for (int64_t r = 0; r < n; ++r) {
        const SpanRow& cells = rows[static_cast<size_t>(r)];
        placer.start_row(r);
        if (plain_row(cells, placer)) {
            begins.add(0, static_cast<int64_t>(cells.size()));
            continue;
        }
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
            const int64_t rs = row_span(cells[i].rowspan());
            const int64_t col = placer.start();
            begins.add(col, col + 1);
            placer.cover(col, rs, cols);
        }
    }
    return GridColumns(begins);
}

// Throws SpanBlowUp when the spans of `rows` would blow a grid of `columns` up (see the header):
// each cell repeats its text into the grid columns it covers, for the rows it spans.
void check_spans(const std::vector<SpanRow>& rows, const GridColumns& columns) {
    const int64_t n = static_cast<int64_t>(rows.size()), width = columns.width();
    int64_t cells = 0, text = 0, repeated = 0;
    Placer placer(n);
    for (int64_t r = 0; r < n; ++r) {
        const SpanRow& row = rows[static_cast<size_t>(r)];
        const bool plain = plain_row(row, placer);
        placer.start_row(r);
        cells += static_cast<int64_t>(row.size());
        for (const SpanRow::Cell c : row) {
            const int64_t size = static_cast<int64_t>(c.text.size());
            text += size;
            if (plain) continue;
            // An unreadable span counts 1 here; the fill reports it.
            int64_t rs = 1, cs = 1;
            try {
                rs = row_span(c.rowspan());
                cs = column_span(c.colspan());
            } catch (const SpanError&) {
            }
            const int64_t col = placer.start();
            placer.cover(col, rs, cs);
            if (size == 0) continue;
            if (rs == 0 || rs > n - r) rs = n - r;
            // at most 65534 rows by 1000 columns: no overflow
            const int64_t slots = rs * (columns.index(col + cs) - columns.index(col));
            repeated = std::min<int64_t>(repeated + size * std::max<int64_t>(slots - 1, 0), int64_t{1} << 60);
        }
    }
    if (width > 0 && n > slot_bound(cells) / width) throw SpanBlowUp(n, width, cells, 0);
    if (repeated > std::max(kMaxSpanText, kSpanFactor * text)) throw SpanBlowUp(n, width, cells, repeated);
}

// Fills `grid` (whose rows are added when first written) with the cells of `rows`, over the grid
// columns `columns`, each row of cells going once placed. `rowspans`: see build_grid.
void fill_rows(Grid& grid, const GridColumns& columns, std::vector<SpanRow>& rows, std::vector<int64_t>& rowspans) {
    const int64_t n = static_cast<int64_t>(rows.size());
    const size_t width = static_cast<size_t>(columns.width());
    auto reach = [&](int64_t r) {
        if (static_cast<int64_t>(grid.size()) <= r) grid.add_rows(static_cast<size_t>(r) + 1 - grid.size(), width);
    };
    Placer placer(n);
    int64_t done = 0;
    auto note_pending = [&] {
        rowspans.clear();
        placer.for_each_pending(done, [&](int64_t first, int64_t end, int64_t left) {
            const int64_t a = columns.index(first), b = columns.index(end);
            if (b > static_cast<int64_t>(rowspans.size())) rowspans.resize(static_cast<size_t>(b), 0);
            for (int64_t c = a; c < b; ++c) rowspans[static_cast<size_t>(c)] = left;
        });
    };
    FreedMemory freed;  // the cells go as the grid's rows come
    try {
        for (; done < n; ++done) {
            SpanRow& cells = rows[static_cast<size_t>(done)];
            const bool plain = plain_row(cells, placer) && columns.plain();
            placer.start_row(done);
            if (plain && !cells.empty()) {
                reach(done);
                for (size_t i = 0; i < cells.size(); ++i)
                    grid.set(static_cast<size_t>(done), i, grid.add_text(cells[i].text));
            } else {
                for (size_t i = 0; i < cells.size(); ++i) {
                    int64_t rs = row_span(cells[i].rowspan());
                    const int64_t col = placer.start();
                    const int64_t cs = column_span(cells[i].colspan());
                    placer.cover(col, rs, cs);
                    if (rs == 0 || rs > n - done) rs = n - done;
                    const size_t first = static_cast<size_t>(columns.index(col)), last = static_cast<size_t>(columns.index(col + cs));
                    if (first >= last) continue;
                    const TextGrid::Text text = grid.add_text(cells[i].text);
                    reach(done + rs - 1);
                    for (int64_t r = done; r < done + rs; ++r)
                        for (size_t c = first; c < last; ++c) grid.set(static_cast<size_t>(r), c, text);
                }
            }
            freed.freed(cells.size());
            cells = SpanRow();  // placed: its memory goes
        }
    } catch (...) {
        note_pending();
        throw;
    }
    note_pending();
}

}  // namespace

int64_t grid_width(const std::vector<SpanRow>& rows) { return grid_columns(rows).width(); }

Grid build_grid(std::vector<SpanRow>& rows, int64_t& width, std::vector<int64_t>& rowspans,
                std::string_view fill_failure_prefix) {
    const GridColumns columns = grid_columns(rows);
    width = columns.width();
    check_spans(rows, columns);
    size_t text = 0;
    for (const SpanRow& r : rows)
        for (const SpanRow::Cell c : r) text += c.text.size();
    // The grid's rows get their slots as the fill reaches them, each row of cells going once
    // placed: the cells and the grid are not held whole at once. Each cell's text is stored once.
    Grid grid;
    grid.reserve(text, rows.size() * static_cast<size_t>(width));
    try {
        fill_rows(grid, columns, rows, rowspans);
    } catch (const SpanError& e) {
        orvant::console::print_line(std::string(fill_failure_prefix) + e.what());
    }
    grid.add_rows(rows.size() - grid.size(), static_cast<size_t>(width));
    return grid;
}

}  // namespace orvant::loader::html
