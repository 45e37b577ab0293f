/*
 * Finds tables drawn with ruling lines on a PDF page and reads the text of their cells. page_edges
 * turns a page's paths into horizontal and vertical edges, and merge_edges snaps and joins them.
 * tables_from_edges then finds rule crossings, builds the smallest closed cell at each crossing,
 * groups touching cells into tables and lays each table out as a grid. The crossing, cell and
 * grouping steps are bounded by a work budget scaled by Settings::max_crossings, and any overrun
 * gives no tables at all. TablePage keeps a page's two edge sets and its characters, so
 * find_tables and table_candidates can run again without the page; extract_table and box_text read
 * cell text through chars_text.
 */
#include "platform/pdf_tables/ruled_tables.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "host/host_rules.h"
#include "platform/logging/log.h"

namespace orvant::pdf_tables {

namespace pdfm = orvant::pdf;

namespace {

constexpr const char* kLogger = "orvant.platform.pdf_tables";

void add_edge(std::vector<Edge>& out, Edge e) {
    // Pieces under 1 point long are dropped here, before any tolerance applies, so dots and
    // zero-length strokes from page_edges never become edges.
    if (e.length() >= 1) out.push_back(e);
}

// Chained clusters of values: sorted distinct values, a value within `tol` of the previous one
// joins its cluster. Returns, per object, its cluster index (clusters numbered by value).
template <class Key>
std::vector<size_t> cluster_indexes(size_t n, Key key, double tol) {
    std::vector<double> values(n);
    for (size_t i = 0; i < n; ++i) values[i] = key(i);
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::map<double, size_t> cluster_of;
    size_t c = 0;
    for (size_t i = 0; i < sorted.size(); ++i) {
        // Chaining compares each value with the previous distinct one, not with the cluster's
        // first: with tol 3, values 0, 2.5 and 5 form one cluster although 0 and 5 are 5 apart,
        // while 0 and 4 form two.
        if (i > 0 && !(sorted[i] <= sorted[i - 1] + tol)) ++c;
        cluster_of[sorted[i]] = c;
    }
    std::vector<size_t> out(n);
    // Equal values map to the same entry, so duplicates always land in one cluster.
    for (size_t i = 0; i < n; ++i) out[i] = cluster_of[values[i]];
    return out;
}

// Objects grouped by chained clusters, clusters in value order, objects in input order.
template <class Key>
std::vector<std::vector<size_t>> cluster_groups(size_t n, Key key, double tol) {
    std::vector<size_t> idx = cluster_indexes(n, key, tol);
    size_t count = 0;
    // Cluster indexes run from 0 without gaps, so the largest plus one is the number of groups;
    // with n zero no group is made.
    for (size_t i : idx) count = std::max(count, i + 1);
    std::vector<std::vector<size_t>> groups(count);
    for (size_t i = 0; i < n; ++i) groups[idx[i]].push_back(i);
    return groups;
}

// Moves the edges of one direction onto the mean position of their chained cluster, shifting both
// ends so each edge keeps its direction. The mean counts each edge once: vertical edges at x 100
// and 102 both end at 101.
void snap(std::vector<Edge>& edges, bool vertical, double tol) {
    std::vector<size_t> sel;
    for (size_t i = 0; i < edges.size(); ++i)
        if (edges[i].vertical == vertical) sel.push_back(i);
    // Clusters by the position across the edge, x for vertical edges and top for horizontal ones;
    // i indexes sel, not edges.
    auto key = [&](size_t i) { return vertical ? edges[sel[i]].x0 : edges[sel[i]].top; };
    for (const auto& group : cluster_groups(sel.size(), key, tol)) {
        double sum = 0;
        for (size_t i : group) sum += key(i);
        double avg = sum / double(group.size());
        for (size_t i : group) {
            Edge& e = edges[sel[i]];
            double d = avg - (vertical ? e.x0 : e.top);
            if (vertical) e.x0 += d, e.x1 += d;
            else e.top += d, e.bottom += d;
        }
    }
}

using Pt = std::pair<double, double>;

// The edge ids that meet at one crossing point; a set holds several ids when more than one rule
// passes through the point.
struct Crossing {
    std::set<size_t> v, h;  // edge ids (equal boxes share an id)
};

// Whether two crossing points lie on a common edge, the test for a drawn cell side between them.
bool shares(const std::set<size_t>& a, const std::set<size_t>& b) {
    for (size_t x : a)
        if (b.count(x)) return true;
    return false;
}

}  // namespace

// Coordinates are shifted by the media box origin; paths with no points or with x0 above x1 in
// their box give nothing.
std::vector<Edge> page_edges(const pdfm::Page& page, bool reject_2d_rects) {
    std::vector<Edge> out;
    const double dx = page.media_box.x0, dy = page.media_box.y0;
    for (const pdfm::Path& p : page.paths) {
        if (p.points.empty() || p.bbox.x0 > p.bbox.x1) continue;
        const pdfm::Rect b{p.bbox.x0 - dx, p.bbox.y0 - dy, p.bbox.x1 - dx, p.bbox.y1 - dy};
        switch (p.shape) {
        case pdfm::Path::LineShape:
            add_edge(out, {b.y0 != b.y1, b.x0, b.y0, b.x1, b.y1});
            break;
        case pdfm::Path::RectShape:
            // With reject_2d_rects a rectangle at least 1 by 1 point gives no edge; a hairline
            // rectangle still gives its sides, and add_edge drops the short ones.
            if (reject_2d_rects && b.width() >= 1 && b.height() >= 1) break;
            add_edge(out, {false, b.x0, b.y0, b.x1, b.y0});
            add_edge(out, {false, b.x0, b.y1, b.x1, b.y1});
            add_edge(out, {true, b.x0, b.y0, b.x0, b.y1});
            add_edge(out, {true, b.x1, b.y0, b.x1, b.y1});
            break;
        case pdfm::Path::CurveShape:
            // Each consecutive pair of points is a segment; only segments sharing x or y become
            // edges, with ends ordered so x0 and top are the smaller.
            for (size_t i = 1; i < p.points.size(); ++i) {
                pdfm::Point a{p.points[i - 1].x - dx, p.points[i - 1].y - dy}, c{p.points[i].x - dx, p.points[i].y - dy};
                if (a.x != c.x && a.y != c.y) continue;
                add_edge(out, {a.x == c.x, std::min(a.x, c.x), std::min(a.y, c.y), std::max(a.x, c.x),
                               std::max(a.y, c.y)});
            }
            break;
        }
    }
    return out;
}

std::vector<Edge> merge_edges(std::vector<Edge> edges, const Settings& s) {
    // Snapping comes first so that collinear pieces slightly apart end on exactly equal positions,
    // which the exact grouping below needs.
    if (s.snap_x > 0) snap(edges, true, s.snap_x);
    if (s.snap_y > 0) snap(edges, false, s.snap_y);
    // Groups of collinear edges: horizontal ones by y, then vertical ones by x.
    std::stable_sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) {
        double ka = a.vertical ? a.x0 : a.top, kb = b.vertical ? b.x0 : b.top;
        return std::make_pair(a.vertical, ka) < std::make_pair(b.vertical, kb);
    });
    std::vector<Edge> joined;
    for (size_t i = 0; i < edges.size();) {
        size_t j = i;
        auto key = [](const Edge& e) { return e.vertical ? e.x0 : e.top; };
        while (j < edges.size() && edges[j].vertical == edges[i].vertical && key(edges[j]) == key(edges[i])) ++j;
        bool v = edges[i].vertical;
        // Vertical edges join along y and horizontal ones along x; lo and hi read start and end
        // along the line, hi as a reference so the kept edge can be lengthened.
        double tol = v ? s.join_y : s.join_x;
        auto lo = [v](const Edge& e) { return v ? e.top : e.x0; };
        auto hi = [v](Edge& e) -> double& { return v ? e.bottom : e.x1; };
        std::vector<Edge> group(edges.begin() + long(i), edges.begin() + long(j));
        std::stable_sort(group.begin(), group.end(), [&](const Edge& a, const Edge& b) { return lo(a) < lo(b); });
        size_t first = joined.size();
        joined.push_back(group[0]);
        for (size_t k = 1; k < group.size(); ++k) {
            Edge& last = joined.back();
            // In order of start, each piece either overlaps or comes within tol of the current run
            // and extends it, or starts a new run. With tol 3, pieces 0..50 and 52..100 join into
            // 0..100, while 0..50 and 54..100 stay apart.
            if (lo(group[k]) <= hi(last) + tol) {
                if (hi(group[k]) > hi(last)) hi(last) = hi(group[k]);
            } else {
                joined.push_back(group[k]);
            }
        }
        (void)first;
        i = j;
    }
    std::vector<Edge> out;
    // The minimum length applies after joining, so short pieces that join into a long rule
    // survive.
    for (const Edge& e : joined)
        if (e.length() >= s.edge_min_length) out.push_back(e);
    return out;
}

std::vector<Table> tables_from_edges(const std::vector<Edge>& edges, const Settings& s, bool* over_limit) {
    if (over_limit) *over_limit = false;
    // Edge ids: edges with the same box are the same edge.
    std::map<std::tuple<double, double, double, double>, size_t> ids;
    std::vector<size_t> id(edges.size());
    for (size_t i = 0; i < edges.size(); ++i) {
        auto k = std::make_tuple(edges[i].x0, edges[i].top, edges[i].x1, edges[i].bottom);
        // ids.size() is read before the insert, so a new box gets the next id and a repeated box
        // keeps its first one.
        id[i] = ids.emplace(k, ids.size()).first->second;
    }
    std::vector<size_t> vs, hs;
    for (size_t i = 0; i < edges.size(); ++i) (edges[i].vertical ? vs : hs).push_back(i);
    // Verticals in order of x then top, horizontals in order of top then x; the binary search
    // below needs hs sorted by top.
    std::sort(vs.begin(), vs.end(), [&](size_t a, size_t b) {
        return std::make_pair(edges[a].x0, edges[a].top) < std::make_pair(edges[b].x0, edges[b].top);
    });
    std::sort(hs.begin(), hs.end(), [&](size_t a, size_t b) {
        return std::make_pair(edges[a].top, edges[a].x0) < std::make_pair(edges[b].top, edges[b].x0);
    });
    // Crossings: for each vertical edge, the horizontal ones whose y lies along it (found by
    // binary search on the sorted tops), within the page's budget of checks and crossings.
    std::map<Pt, Crossing> points;
    // The check budget grows with max_crossings above a fixed floor: with the default 20000 it is
    // 2,280,000 checks.
    const size_t max_checks = 64 * std::max<size_t>(s.max_crossings, 1) + 1'000'000;
    size_t checks = 0, crossings = 0;
    // On any overrun all work so far is discarded and no table is returned, not a partial set.
    auto over = [&] {
        if (over_limit) *over_limit = true;
        return std::vector<Table>{};
    };
    for (size_t vi : vs) {
        const Edge& v = edges[vi];
        auto first = std::lower_bound(hs.begin(), hs.end(), v.top - s.intersection_y,
                                      [&](size_t hi, double y) { return edges[hi].top < y; });
        for (auto it = first; it != hs.end(); ++it) {
            const Edge& h = edges[*it];
            // hs is ordered by top, so once a horizontal lies below the vertical's bottom plus
            // tolerance, none after it can cross.
            if (h.top > v.bottom + s.intersection_y) break;
            if (++checks > max_checks) return over();
            // The horizontal's y must fall within the vertical's span and the vertical's x within
            // the horizontal's span, each widened by its tolerance.
            if (v.top <= h.top + s.intersection_y && v.bottom >= h.top - s.intersection_y &&
                v.x0 >= h.x0 - s.intersection_x && v.x0 <= h.x1 + s.intersection_x) {
                // Every crossing pair counts, even several on one point; a lattice of 4 by 4 rules
                // makes 16 crossings and passes a bound of 16 but not 15.
                if (++crossings > s.max_crossings) return over();
                // The point sits exactly at the vertical's x and the horizontal's y, so rules
                // snapped to the same positions share points.
                Crossing& c = points[{v.x0, h.top}];
                c.v.insert(id[vi]);
                c.h.insert(id[*it]);
            }
        }
    }
    // The steps below cost a small multiple of the crossings on pages of tables; this bounds
    // what rules drawn to defeat them can cost.
    const size_t max_steps = 256 * std::max<size_t>(s.max_crossings, 1) + 1'000'000;
    size_t steps = 0;
    // Points by column (x) and by row (y), each in ascending order of the other coordinate.
    std::map<double, std::vector<Pt>> by_x, by_y;
    // points iterates by x then y, so each column lists its points by ascending y and each row by
    // ascending x without a further sort.
    for (const auto& [p, c] : points) {
        by_x[p.first].push_back(p);
        by_y[p.second].push_back(p);
    }
    std::vector<Box> cells;
    for (const auto& [pt, cp] : points) {
        const auto& col = by_x[pt.first];
        const auto& row = by_y[pt.second];
        // Pairs compare x first and a column shares one x, so upper_bound gives the first point
        // lower down; likewise the first point to the right in the row.
        auto below_start = std::upper_bound(col.begin(), col.end(), pt);
        auto right_start = std::upper_bound(row.begin(), row.end(), pt);
        bool found = false;
        // Nearest point below first, then nearest to the right: the first corner set found is the
        // smallest cell from this point, and the search stops there.
        for (auto b = below_start; b != col.end() && !found; ++b) {
            if (++steps > max_steps) return over();
            // The lower point must share a vertical edge with this one, the right point a
            // horizontal edge, and the diagonal corner must share edges with both, so all four
            // sides are drawn.
            if (!shares(cp.v, points[*b].v)) continue;
            for (auto r = right_start; r != row.end(); ++r) {
                if (++steps > max_steps) return over();
                if (!shares(cp.h, points[*r].h)) continue;
                auto br = points.find({r->first, b->second});
                if (br != points.end() && shares(br->second.v, points[*r].v) && shares(br->second.h, points[*b].h)) {
                    cells.push_back({pt.first, pt.second, r->first, b->second});
                    found = true;
                    break;
                }
            }
        }
    }
    // Cells that share a corner form one table.
    std::vector<std::vector<Box>> groups;
    {
        // Grouping runs in passes: an empty group takes the first remaining cell, and each pass
        // adds every remaining cell with a corner already in the group. A pass that adds nothing
        // closes the group and clears its corners.
        std::vector<Box> remaining = cells, current;
        std::set<Pt> corners;
        auto add_corners = [&](const Box& c) {
            corners.insert({c.x0, c.top});
            corners.insert({c.x0, c.bottom});
            corners.insert({c.x1, c.top});
            corners.insert({c.x1, c.bottom});
        };
        while (!remaining.empty()) {
            size_t before = current.size();
            std::vector<Box> rest;
            for (const Box& c : remaining) {
                if (++steps > max_steps) return over();
                // Corners match only on exactly equal coordinates, which the crossing points give
                // to cells that share a rule.
                bool touch = current.empty() || corners.count({c.x0, c.top}) || corners.count({c.x0, c.bottom}) ||
                             corners.count({c.x1, c.top}) || corners.count({c.x1, c.bottom});
                if (touch) {
                    add_corners(c);
                    current.push_back(c);
                } else {
                    rest.push_back(c);
                }
            }
            remaining = std::move(rest);
            if (current.size() == before) {
                groups.push_back(std::move(current));
                current.clear();
                corners.clear();
            }
        }
        // A group that took the last remaining cells ends the loop without an empty pass, so it is
        // added here.
        if (!current.empty()) groups.push_back(std::move(current));
    }
    // Tables sort by the smallest (top, left) pair among their cells, top-most then left-most; the
    // sort is stable, so ties keep the order of discovery.
    auto first_corner = [](const std::vector<Box>& t) {
        Pt m{t[0].top, t[0].x0};
        for (const Box& c : t) m = std::min(m, Pt{c.top, c.x0});
        return m;
    };
    std::stable_sort(groups.begin(), groups.end(),
                     [&](const auto& a, const auto& b) { return first_corner(a) < first_corner(b); });
    std::vector<Table> tables;
    for (auto& g : groups) {
        // A single cell, such as a lone frame, is not a table.
        if (g.size() < 2) continue;
        Table t;
        t.bbox = g[0];
        for (const Box& c : g) {
            t.bbox.x0 = std::min(t.bbox.x0, c.x0);
            t.bbox.top = std::min(t.bbox.top, c.top);
            t.bbox.x1 = std::max(t.bbox.x1, c.x1);
            t.bbox.bottom = std::max(t.bbox.bottom, c.bottom);
        }
        // Columns come from distinct cell lefts and rows from distinct cell tops. A cell spanning
        // two columns has one left, so the slot under its second column stays empty: a top cell
        // 0..100 above cells at 0 and 50 leaves grid[0][1] empty.
        std::set<double> xs, tops;
        for (const Box& c : g) xs.insert(c.x0), tops.insert(c.top);
        std::vector<double> xv(xs.begin(), xs.end());
        std::map<double, size_t> row_of;
        for (double y : tops) row_of.emplace(y, row_of.size());
        t.grid.assign(tops.size(), std::vector<std::optional<Box>>(xv.size()));
        for (const Box& c : g) {
            // Every cell's x0 is in xv, so lower_bound lands on its exact column.
            size_t col = size_t(std::lower_bound(xv.begin(), xv.end(), c.x0) - xv.begin());
            t.grid[row_of[c.top]][col] = c;
        }
        t.cells = std::move(g);
        tables.push_back(std::move(t));
    }
    return tables;
}

namespace {

// Merges the page's edges and finds its tables, warning once when the budget is passed; the page
// number is shown counting from 1.
std::vector<Table> tables_of_page(int number, const std::vector<Edge>& edges, const Settings& s) {
    bool over = false;
    auto tables = tables_from_edges(merge_edges(edges, s), s, &over);
    if (over)
        log::warning(kLogger, "page " + std::to_string(number + 1) + ": its rules cross more than " +
                                  std::to_string(s.max_crossings) + " times; no ruled table is read from it");
    return tables;
}

// Whether merged edges can make a cell at all: two of each direction.
bool may_make_cells(const std::vector<Edge>& edges) {
    size_t v = 0, h = 0;
    for (const Edge& e : edges) (e.vertical ? v : h) += 1;
    return v >= 2 && h >= 2;
}

}  // namespace

std::vector<Table> find_tables(const pdfm::Page& page, const Settings& s) {
    return tables_of_page(page.number, page_edges(page, s.reject_2d_rects), s);
}

std::vector<Table> find_tables(const TablePage& page, const Settings& s) {
    // Uses the edges stored when the table page was made, the set matching reject_2d_rects,
    // instead of rebuilding them from paths.
    return tables_of_page(page.number, s.reject_2d_rects ? page.strict_edges : page.edges, s);
}

// An estimate: vector capacities times element size, plus the capacity of each text at least as
// large as a std::string object; shorter text is counted as held inside the string.
size_t TablePage::bytes() const {
    size_t n = sizeof(TablePage) + (edges.capacity() + strict_edges.capacity()) * sizeof(Edge) +
               chars.capacity() * sizeof(TextChar);
    for (const TextChar& c : chars)
        if (c.text.size() >= sizeof(std::string)) n += c.text.capacity();
    return n;
}

TablePage table_page(const pdfm::Page& page, bool with_chars) {
    TablePage t;
    t.number = page.number;
    pdfm::Rect box = page.bottom_up_bbox();
    t.width = box.width();
    t.height = box.height();
    // Both edge sets are built once so either rectangle setting can run later from the table page
    // alone.
    t.edges = page_edges(page, false);
    t.strict_edges = page_edges(page, true);
    if (with_chars) t.chars = page_chars(page);
    return t;
}

uint8_t table_candidates(const TablePage& page) {
    uint8_t out = 0;
    // Uses default Settings apart from the rectangle flag and skips edge sets without two edges of
    // each direction. A set past the crossing budget counts too, so its warning can be given when
    // the page is read.
    auto may_find = [](const std::vector<Edge>& edges, bool strict) {
        if (!may_make_cells(edges)) return false;
        Settings s;
        s.reject_2d_rects = strict;
        bool over = false;
        return !tables_from_edges(merge_edges(edges, s), s, &over).empty() || over;
    };
    if (may_find(page.strict_edges, true)) out |= kStrictCandidate;
    if (may_find(page.edges, false)) out |= kAnyCandidate;
    return out;
}

std::vector<TextChar> page_chars(const pdfm::Page& page) {
    std::vector<TextChar> out;
    out.reserve(page.chars.size());
    // Boxes from page_box are shifted by the same media box origin as the edges, so characters and
    // cells share one frame.
    const double dx = page.media_box.x0, dy = page.media_box.y0;
    for (const pdfm::Char& c : page.chars) {
        pdfm::Rect b = page.page_box(c);
        out.push_back({std::string(page.text(c)), b.x0 - dx, b.y0 - dy, b.x1 - dx, b.y1 - dy, c.upright});
    }
    return out;
}

std::string chars_text(std::vector<const TextChar*> chars, double x_tol, double y_tol) {
    struct Word {
        std::string text;
        double top, x0;
    };
    std::vector<Word> words;
    // Lines are chained clusters of character tops within y_tol; within each line characters are
    // read left to right.
    auto lines = cluster_groups(chars.size(), [&](size_t i) { return chars[i]->top; }, y_tol);
    for (const auto& line : lines) {
        std::vector<const TextChar*> lc;
        for (size_t i : line) lc.push_back(chars[i]);
        std::stable_sort(lc.begin(), lc.end(), [](const TextChar* a, const TextChar* b) { return a->x0 < b->x0; });
        Word cur{"", 0, 0};
        const TextChar* prev = nullptr;
        auto flush = [&] {
            if (!cur.text.empty()) words.push_back(cur);
            cur = {"", 0, 0};
            prev = nullptr;
        };
        for (const TextChar* c : lc) {
            // White space ends the current word and is never copied into it.
            if (host::is_space_text(c->text)) {
                flush();
                continue;
            }
            // A gap wider than x_tol after the previous character's right edge starts a new word:
            // with x_tol 3, a character ending at 30 and the next starting at 40 split.
            if (prev && c->x0 > prev->x1 + x_tol) flush();
            // A word is placed by its first character's left and its highest top.
            if (cur.text.empty()) cur.top = c->top, cur.x0 = c->x0;
            else cur.top = std::min(cur.top, c->top);
            cur.text += c->text;
            prev = c;
        }
        flush();
    }
    std::string out;
    // Words are clustered into lines again by their tops; each output line keeps its words in the
    // order they were made, left to right.
    auto wlines = cluster_groups(words.size(), [&](size_t i) { return words[i].top; }, y_tol);
    for (size_t l = 0; l < wlines.size(); ++l) {
        if (l) out += '\n';
        for (size_t k = 0; k < wlines[l].size(); ++k) {
            if (k) out += ' ';
            out += words[wlines[l][k]].text;
        }
    }
    return out;
}

std::string box_text(const Box& box, const std::vector<TextChar>& chars, const Settings& s) {
    std::vector<const TextChar*> in;
    for (const TextChar& c : chars) {
        double h = (c.x0 + c.x1) / 2, v = (c.top + c.bottom) / 2;
        // Left and top edges count and right and bottom do not, so a character centred on a shared
        // rule goes to exactly one of two adjacent cells.
        if (h >= box.x0 && h < box.x1 && v >= box.top && v < box.bottom) in.push_back(&c);
    }
    // With no character inside, the result is an empty string.
    return in.empty() ? std::string() : chars_text(std::move(in), s.text_x, s.text_y);
}

std::vector<std::vector<std::optional<std::string>>> extract_table(const Table& t, const std::vector<TextChar>& chars,
                                                                   const Settings& s) {
    // Characters by the height of their centre, so each cell looks only at its own band.
    std::vector<std::pair<double, const TextChar*>> by_v;
    by_v.reserve(chars.size());
    // The key is the vertical centre, the same point the cell test uses.
    for (const TextChar& c : chars) by_v.push_back({(c.top + c.bottom) / 2, &c});
    std::stable_sort(by_v.begin(), by_v.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::vector<std::optional<std::string>>> out;
    out.reserve(t.grid.size());
    for (const auto& row : t.grid) {
        auto& r = out.emplace_back();
        for (const auto& slot : row) {
            // A slot left empty by a spanning cell stays nullopt, while a cell with no characters
            // gives an empty string.
            if (!slot) {
                r.push_back(std::nullopt);
                continue;
            }
            const Box& box = *slot;
            // Binary search to the first centre at or below the cell top; the scan stops at the
            // first centre at or past the bottom, so each cell reads only its band.
            auto lo = std::lower_bound(by_v.begin(), by_v.end(), box.top,
                                       [](const auto& e, double y) { return e.first < y; });
            std::vector<const TextChar*> in;
            for (auto it = lo; it != by_v.end() && it->first < box.bottom; ++it) {
                const TextChar& c = *it->second;
                double h = (c.x0 + c.x1) / 2;
                if (h >= box.x0 && h < box.x1) in.push_back(&c);
            }
            // In page order, as the characters came.
            std::sort(in.begin(), in.end());
            r.push_back(in.empty() ? std::string() : chars_text(std::move(in), s.text_x, s.text_y));
        }
    }
    return out;
}

}  // namespace orvant::pdf_tables
