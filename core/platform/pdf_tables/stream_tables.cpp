/*
 * Finds tables without rules from the alignment of text. Characters become lines of words, each
 * line splits into segments at wide gaps, and runs of close lines with at least two segments each
 * go to table_of, which builds rows and columns or turns the run down. Characters that are not
 * upright, or whose centre falls in an excluded box, are dropped before any grouping.
 */
#include "platform/pdf_tables/stream_tables.h"

#include <algorithm>

#include "host/host_rules.h"

namespace orvant::pdf_tables {

namespace {

Box unite(const Box& a, const Box& b) {
    return {std::min(a.x0, b.x0), std::min(a.top, b.top), std::max(a.x1, b.x1), std::max(a.bottom, b.bottom)};
}

bool centre_in(const TextChar& c, const Box& b) {
    double h = (c.x0 + c.x1) / 2, v = (c.top + c.bottom) / 2;
    return h >= b.x0 && h < b.x1 && v >= b.top && v < b.bottom;
}

struct Segment {
    Box box;
    std::string text;
    size_t words = 0;
};

struct Line {
    Box box;
    std::vector<Segment> segments;
};

// Takes the vector by value because it sorts it, and it needs a non-empty one. With an even count
// it averages the two middle values, so {1, 3, 5, 7} gives 4.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

Line segment_line(const std::vector<Word>& words) {
    std::vector<double> heights;
    for (const Word& w : words) heights.push_back(w.box.bottom - w.box.top);
    // A new segment starts where the gap between words exceeds the median word height. With
    // 10-point words, a 5-point space keeps two words together and an 80-point gap splits them.
    double gap = median(heights);
    Line line;
    line.box = words.front().box;
    for (size_t i = 0; i < words.size(); ++i) {
        const Word& w = words[i];
        line.box = unite(line.box, w.box);
        if (i == 0 || w.box.x0 - words[i - 1].box.x1 > gap) {
            line.segments.push_back({w.box, w.text, 1});
        } else {
            Segment& s = line.segments.back();
            s.box = unite(s.box, w.box);
            s.text += ' ';
            s.text += w.text;
            ++s.words;
        }
    }
    return line;
}

std::optional<StreamTable> table_of(const std::vector<Line>& lines) {
    if (lines.size() < 2) return std::nullopt;
    std::vector<std::pair<double, double>> ranges;
    std::vector<double> counts;
    for (const Line& l : lines)
        for (const Segment& s : l.segments) ranges.push_back({s.box.x0, s.box.x1}), counts.push_back(double(s.words));
    // More than three words per segment at the median marks running text. Lines of five and six
    // words give a median of 5.5 and are turned down.
    if (median(counts) > 3) return std::nullopt;
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<double, double>> cols;
    // Ranges are sorted by left edge, and each one that starts at or before the current column's
    // right edge widens that column. So [200,215], [205,215] and [210,215] become one column
    // [200,215], and columns end up disjoint and left to right.
    for (const auto& r : ranges) {
        if (!cols.empty() && r.first <= cols.back().second) cols.back().second = std::max(cols.back().second, r.second);
        else cols.push_back(r);
    }
    if (cols.size() < 2) return std::nullopt;
    StreamTable t;
    t.bbox = lines.front().box;
    for (const Line& l : lines) {
        t.bbox = unite(t.bbox, l.box);
        // Each row gets one slot per column, so all rows are equally wide.
        auto& row = t.rows.emplace_back(cols.size());
        for (const Segment& s : l.segments) {
            // The first column reaching the segment's left edge (columns are sorted and apart).
            auto at = std::partition_point(cols.begin(), cols.end() - 1,
                                           [&](const auto& col) { return s.box.x0 > col.second; });
            // The search leaves out the last column, so the index stays in range. When every
            // earlier column ends left of the segment, the result is the last column.
            auto c = size_t(at - cols.begin());
            auto& slot = row[c];
            if (!slot) {
                slot = StreamCell{s.box, s.text};
            } else {
                slot->box = unite(slot->box, s.box);
                slot->text += ' ';
                slot->text += s.text;
            }
        }
    }
    return t;
}

}  // namespace

std::vector<std::vector<Word>> word_lines(const std::vector<TextChar>& chars, double x_tol, double y_tol) {
    std::vector<TextChar> sorted = chars;
    std::stable_sort(sorted.begin(), sorted.end(), [](const TextChar& a, const TextChar& b) { return a.top < b.top; });
    std::vector<std::vector<Word>> lines;
    size_t i = 0;
    // Each pass takes one line. j runs on while each top lies within y_tol of the previous one, so
    // a sloping line stays whole.
    while (i < sorted.size()) {
        // Chained clustering on the top edge.
        size_t j = i + 1;
        while (j < sorted.size() && sorted[j].top <= sorted[j - 1].top + y_tol) ++j;
        std::vector<const TextChar*> lc;
        for (size_t k = i; k < j; ++k) lc.push_back(&sorted[k]);
        std::stable_sort(lc.begin(), lc.end(), [](const TextChar* a, const TextChar* b) { return a->x0 < b->x0; });
        std::vector<Word> words;
        const TextChar* prev = nullptr;
        for (const TextChar* c : lc) {
            if (host::is_space_text(c->text)) {
                prev = nullptr;
                continue;
            }
            Box b{c->x0, c->top, c->x1, c->bottom};
            // A character joins the word when its left edge is at most x_tol past the previous
            // right edge. With x_tol 3, "cd" ending at 25 and "ef" starting at 40 are two words.
            if (!prev || c->x0 > prev->x1 + x_tol) {
                words.push_back({c->text, b});
            } else {
                words.back().text += c->text;
                words.back().box = unite(words.back().box, b);
            }
            prev = c;
        }
        if (!words.empty()) lines.push_back(std::move(words));
        i = j;
    }
    return lines;
}

std::vector<StreamTable> find_stream_tables(const std::vector<TextChar>& chars, const std::vector<Box>& exclude,
                                            double x_tol, double y_tol) {
    std::vector<TextChar> kept;
    for (const TextChar& c : chars) {
        bool out = !c.upright;
        for (const Box& b : exclude) out = out || centre_in(c, b);
        if (!out) kept.push_back(c);
    }
    std::vector<StreamTable> tables;
    std::vector<Line> run;
    auto close_run = [&] {
        if (auto t = table_of(run)) tables.push_back(std::move(*t));
        run.clear();
    };
    for (const auto& words : word_lines(kept, x_tol, y_tol)) {
        Line line = segment_line(words);
        if (line.segments.size() < 2) {
            close_run();
            continue;
        }
        if (!run.empty()) {
            const Box& prev = run.back().box;
            double height = std::max(prev.bottom - prev.top, line.box.bottom - line.box.top);
            if (line.box.top - prev.bottom > 2 * height) close_run();
        }
        run.push_back(std::move(line));
    }
    close_run();
    return tables;
}

}  // namespace orvant::pdf_tables
