#include "platform/pdf_layout/layout.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>
#include <unordered_map>
#include <unordered_set>

#include "host/host_rules.h"

namespace orvant::pdf_layout {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// MuPDF places glyphs in single precision while pdfminer works in double precision, so values
// that are equal on paper (a gap of exactly two character widths, lines exactly one margin apart)
// differ here by a few millionths, in either direction. Comparisons against a threshold give such
// near ties a fixed outcome: the one an exact tie has, except for the gap between two characters
// of a line, where a near tie joins them (monospaced text set with gaps of exactly two character
// widths comes out joined from pdfminer more often than not).
constexpr double kTie = 5e-4;

Box inverted_box() { return {kInf, kInf, -kInf, -kInf}; }
void grow(Box& b, const Box& o) {
    b.x0 = std::min(b.x0, o.x0);
    b.y0 = std::min(b.y0, o.y0);
    b.x1 = std::max(b.x1, o.x1);
    b.y1 = std::max(b.y1, o.y1);
}
bool box_empty(const Box& b) { return b.width() <= 0 || b.height() <= 0; }

bool is_voverlap(const Box& a, const Box& b) { return b.y0 <= a.y1 + kTie && a.y0 <= b.y1 + kTie; }
double voverlap(const Box& a, const Box& b) {
    return is_voverlap(a, b) ? std::min(std::abs(a.y0 - b.y1), std::abs(a.y1 - b.y0)) : 0;
}
bool is_hoverlap(const Box& a, const Box& b) { return b.x0 <= a.x1 + kTie && a.x0 <= b.x1 + kTie; }
double hdistance(const Box& a, const Box& b) {
    return is_hoverlap(a, b) ? 0 : std::min(std::abs(a.x0 - b.x1), std::abs(a.x1 - b.x0));
}

// Python's floor division of int(v) by d, as pdfminer's grid uses it.
int64_t grid_floor(double v, int d) {
    double t = std::trunc(v);
    if (!std::isfinite(t)) t = v > 0 ? 1e15 : -1e15;
    auto i = int64_t(t);
    int64_t q = i / d;
    if ((i % d != 0) && ((i < 0) != (d < 0))) --q;
    return q;
}

// pdfminer's Plane: objects on a grid of 50-point cells, found by rectangle in a fixed order
// (cells row by row, objects in insertion order within a cell). Objects are ints with boxes held
// by the caller.
class Plane {
public:
    Plane(const Box& bbox, const std::vector<Box>* boxes) : bbox_(bbox), boxes_(boxes) {}

    void add(int32_t obj) {
        for_range((*boxes_)[size_t(obj)], [&](int64_t key) { grid_[key].push_back(obj); });
        seq_.push_back(obj);
        if (size_t(obj) >= in_.size()) in_.resize(size_t(obj) + 1, false);
        in_[size_t(obj)] = true;
    }
    void remove(int32_t obj) {
        for_range((*boxes_)[size_t(obj)], [&](int64_t key) {
            auto it = grid_.find(key);
            if (it == grid_.end()) return;
            auto& v = it->second;
            auto pos = std::find(v.begin(), v.end(), obj);
            if (pos != v.end()) v.erase(pos);
        });
        in_[size_t(obj)] = false;
    }
    bool contains(int32_t obj) const { return size_t(obj) < in_.size() && in_[size_t(obj)]; }
    // Objects still in the plane, in insertion order.
    std::vector<int32_t> members() const {
        std::vector<int32_t> out;
        for (int32_t o : seq_)
            if (contains(o)) out.push_back(o);
        return out;
    }
    template <class F>
    void find(const Box& q, F&& f) const {
        // Objects met in an earlier cell of this query carry the query's stamp.
        ++stamp_;
        for_range(q, [&](int64_t key) {
            auto it = grid_.find(key);
            if (it == grid_.end()) return;
            for (int32_t obj : it->second) {
                if (size_t(obj) >= seen_.size()) seen_.resize(size_t(obj) + 1, 0);
                if (seen_[size_t(obj)] == stamp_) continue;
                seen_[size_t(obj)] = stamp_;
                const Box& b = (*boxes_)[size_t(obj)];
                if (b.x1 <= q.x0 + kTie || q.x1 <= b.x0 + kTie || b.y1 <= q.y0 + kTie || q.y1 <= b.y0 + kTie) continue;
                f(obj);
            }
        });
    }

private:
    static constexpr int kGrid = 50;
    template <class F>
    void for_range(const Box& b, F&& f) const {
        if (b.x1 <= bbox_.x0 || bbox_.x1 <= b.x0 || b.y1 <= bbox_.y0 || bbox_.y1 <= b.y0) return;
        double x0 = std::max(bbox_.x0, b.x0), y0 = std::max(bbox_.y0, b.y0);
        double x1 = std::min(bbox_.x1, b.x1), y1 = std::min(bbox_.y1, b.y1);
        int64_t gy0 = grid_floor(y0, kGrid), gy1 = grid_floor(y1 + kGrid, kGrid);
        int64_t gx0 = grid_floor(x0, kGrid), gx1 = grid_floor(x1 + kGrid, kGrid);
        for (int64_t gy = gy0; gy < gy1; ++gy)
            for (int64_t gx = gx0; gx < gx1; ++gx) f(gy * 4000003 + gx);
    }

    Box bbox_;
    const std::vector<Box>* boxes_;
    std::unordered_map<int64_t, std::vector<int32_t>> grid_;
    std::vector<int32_t> seq_;
    std::vector<bool> in_;
    mutable std::vector<uint32_t> seen_;
    mutable uint32_t stamp_ = 0;
};

struct LineBuilder {
    TextLine line;
    double last_x1 = kInf;
    void add(const std::vector<LayoutChar>& chars, int32_t ci, double word_margin) {
        const LayoutChar& c = chars[size_t(ci)];
        if (word_margin != 0) {
            double margin = word_margin * std::max(c.box.width(), c.box.height());
            if (last_x1 < c.box.x0 - margin - kTie) line.items.push_back({-1, ' '});
        }
        last_x1 = c.box.x1;
        line.items.push_back({ci, 0});
        grow(line.box, c.box);
    }
};

// Characters into text lines (pdfminer's group_objects without vertical detection).
std::vector<TextLine> group_chars(const std::vector<LayoutChar>& chars, const LAParams& p) {
    std::vector<TextLine> out;
    if (chars.empty()) return out;
    auto fresh = [] {
        LineBuilder b;
        b.line.box = inverted_box();
        return b;
    };
    std::optional<LineBuilder> line;
    for (size_t i = 1; i < chars.size(); ++i) {
        const Box& a = chars[i - 1].box;
        const Box& b = chars[i].box;
        bool halign = is_voverlap(a, b) && std::min(a.height(), b.height()) * p.line_overlap < voverlap(a, b) - kTie &&
                      hdistance(a, b) < std::max(a.width(), b.width()) * p.char_margin + kTie;
        if (halign && line) {
            line->add(chars, int32_t(i), p.word_margin);
        } else if (line) {
            out.push_back(std::move(line->line));
            line.reset();
        } else if (halign) {
            line = fresh();
            line->add(chars, int32_t(i - 1), p.word_margin);
            line->add(chars, int32_t(i), p.word_margin);
        } else {
            LineBuilder single = fresh();
            single.add(chars, int32_t(i - 1), p.word_margin);
            out.push_back(std::move(single.line));
        }
    }
    if (!line) {
        line = fresh();
        line->add(chars, int32_t(chars.size() - 1), p.word_margin);
    }
    out.push_back(std::move(line->line));
    return out;
}

bool line_is_empty(const TextLine& l, const std::vector<LayoutChar>& chars) {
    return box_empty(l.box) || host::is_space_text(l.text(chars));
}

struct Grouping {
    // Elements: first the text boxes, then groups made while merging.
    std::vector<Box> boxes;
    std::vector<std::vector<int32_t>> children;  // empty for text boxes
};

double pair_dist(const Box& a, const Box& b) {
    double x0 = std::min(a.x0, b.x0), y0 = std::min(a.y0, b.y0);
    double x1 = std::max(a.x1, b.x1), y1 = std::max(a.y1, b.y1);
    return (x1 - x0) * (y1 - y0) - a.width() * a.height() - b.width() * b.height();
}

struct HeapEntry {
    bool skip;
    double d;
    int32_t a, b;
    bool operator>(const HeapEntry& o) const {
        if (skip != o.skip) return skip > o.skip;
        if (d != o.d) return d > o.d;
        if (a != o.a) return a > o.a;
        return b > o.b;
    }
};

// pdfminer's group_textboxes: merge the closest pair (smallest added area) first, skipping pairs
// whose union box would cover a third element until no better pair is left. Returns the top
// elements left in the plane.
std::vector<int32_t> group_boxes(Grouping& g, const Box& page_box) {
    size_t n = g.boxes.size();
    std::priority_queue<HeapEntry, std::vector<HeapEntry>, std::greater<>> heap;
    {
        std::vector<HeapEntry> init;
        init.reserve(n * (n - 1) / 2);
        for (size_t i = 0; i < n; ++i)
            for (size_t j = i + 1; j < n; ++j)
                init.push_back({false, pair_dist(g.boxes[i], g.boxes[j]), int32_t(i), int32_t(j)});
        heap = decltype(heap)(std::greater<>(), std::move(init));
    }
    g.boxes.reserve(2 * n);
    Plane plane(page_box, &g.boxes);
    for (size_t i = 0; i < n; ++i) plane.add(int32_t(i));
    std::vector<bool> done(2 * n + 1, false);
    while (!heap.empty()) {
        HeapEntry e = heap.top();
        heap.pop();
        if (done[size_t(e.a)] || done[size_t(e.b)]) continue;
        const Box a = g.boxes[size_t(e.a)], b = g.boxes[size_t(e.b)];
        if (!e.skip) {
            Box u{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
            bool other = false;
            plane.find(u, [&](int32_t o) {
                if (o != e.a && o != e.b) other = true;
            });
            if (other) {
                heap.push({true, e.d, e.a, e.b});
                continue;
            }
        }
        Box gb = a;
        grow(gb, b);
        int32_t gid = int32_t(g.boxes.size());
        g.boxes.push_back(gb);
        g.children.push_back({e.a, e.b});
        plane.remove(e.a);
        plane.remove(e.b);
        done[size_t(e.a)] = done[size_t(e.b)] = true;
        for (int32_t other : plane.members()) heap.push({false, pair_dist(gb, g.boxes[size_t(other)]), gid, other});
        plane.add(gid);
    }
    return plane.members();
}

}  // namespace

const std::string& LayoutChar::fontname() const {
    static const std::string none;
    return source && source->font ? source->font->name : none;
}

std::string TextLine::text(const std::vector<LayoutChar>& chars) const {
    std::string s;
    for (const LineItem& it : items) {
        if (it.ch >= 0)
            s += chars[size_t(it.ch)].text();
        else
            s += it.inserted;
    }
    return s;
}

std::string PageLayout::box_text(const TextBox& b) const {
    std::string s;
    for (int32_t li : b.lines) s += lines[size_t(li)].text(chars);
    return s;
}

PageLayout analyze(const pdf::Page& page, const LAParams& params) {
    PageLayout out;
    analyze(page, out, params);
    return out;
}

void analyze(const pdf::Page& page, PageLayout& out, const LAParams& params) {
    out.chars.clear();
    out.lines.clear();
    out.boxes.clear();
    out.items.clear();
    pdf::Rect pb = page.bottom_up_bbox();
    out.bbox = {pb.x0, pb.y0, pb.x1, pb.y1};
    pdf::Matrix m = page.to_bottom_up();
    auto to_box = [&](const pdf::Rect& r) {
        pdf::Rect q = m.map_rect(r);
        return Box{q.x0, q.y0, q.x1, q.y1};
    };

    out.chars.reserve(page.chars.size());
    for (const pdf::Char& c : page.chars) {
        if (c.form_depth != 0) continue;  // figures keep their own text
        LayoutChar lc;
        lc.box = to_box(c.miner_box);
        lc.size = c.size;
        lc.source = &c;
        out.chars.push_back(std::move(lc));
    }

    std::vector<TextLine> all = group_chars(out.chars, params);
    std::vector<int32_t> full, empties;
    for (TextLine& l : all) {
        bool empty = line_is_empty(l, out.chars);
        out.lines.push_back(std::move(l));
        (empty ? empties : full).push_back(int32_t(out.lines.size() - 1));
    }
    // Every line ends with a line break once analysed.
    for (TextLine& l : out.lines) l.items.push_back({-1, '\n'});

    // Lines into boxes.
    if (!full.empty()) {
        std::vector<Box> line_boxes(out.lines.size());
        for (size_t i = 0; i < out.lines.size(); ++i) line_boxes[i] = out.lines[i].box;
        Plane plane(out.bbox, &line_boxes);
        for (int32_t li : full) plane.add(li);
        std::vector<int32_t> box_of(out.lines.size(), -1);
        std::vector<std::vector<int32_t>> box_members;
        std::vector<uint32_t> seen(out.lines.size(), 0);
        uint32_t stamp = 0;
        for (int32_t li : full) {
            const Box& lb = line_boxes[size_t(li)];
            double d = params.line_margin * lb.height();
            std::vector<int32_t> members{li};
            plane.find({lb.x0, lb.y0 - d, lb.x1, lb.y1 + d}, [&](int32_t o) {
                const Box& ob = line_boxes[size_t(o)];
                double t = d + kTie;
                bool same_height = std::abs(ob.height() - lb.height()) <= t;
                bool aligned = std::abs(ob.x0 - lb.x0) <= t || std::abs(ob.x1 - lb.x1) <= t ||
                               std::abs((ob.x0 + ob.x1) / 2 - (lb.x0 + lb.x1) / 2) <= t;
                if (!same_height || !aligned) return;
                members.push_back(o);
                if (box_of[size_t(o)] >= 0) {
                    int32_t old = box_of[size_t(o)];
                    box_of[size_t(o)] = -1;  // popped: only this line's entry goes
                    for (int32_t x : box_members[size_t(old)]) members.push_back(x);
                }
            });
            std::vector<int32_t> uniq;
            ++stamp;
            for (int32_t x : members)
                if (seen[size_t(x)] != stamp) {
                    seen[size_t(x)] = stamp;
                    uniq.push_back(x);
                }
            box_members.push_back(uniq);
            for (int32_t x : uniq) box_of[size_t(x)] = int32_t(box_members.size() - 1);
        }
        std::vector<bool> done(box_members.size(), false);
        for (int32_t li : full) {
            int32_t b = box_of[size_t(li)];
            if (b < 0 || done[size_t(b)]) continue;
            done[size_t(b)] = true;
            TextBox tb;
            tb.box = inverted_box();
            for (int32_t x : box_members[size_t(b)]) grow(tb.box, line_boxes[size_t(x)]);
            if (box_empty(tb.box)) continue;
            tb.lines = box_members[size_t(b)];
            std::stable_sort(tb.lines.begin(), tb.lines.end(),
                             [&](int32_t p, int32_t q) { return -line_boxes[size_t(p)].y1 < -line_boxes[size_t(q)].y1; });
            out.boxes.push_back(std::move(tb));
        }
    }

    // Reading order.
    if (!out.boxes.empty()) {
        if (!params.boxes_flow) {
            std::vector<size_t> order(out.boxes.size());
            for (size_t i = 0; i < order.size(); ++i) order[i] = i;
            std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
                const Box &p = out.boxes[a].box, &q = out.boxes[b].box;
                if (-p.y0 != -q.y0) return -p.y0 < -q.y0;
                return p.x0 < q.x0;
            });
            for (size_t i = 0; i < order.size(); ++i) out.boxes[order[i]].index = int(i);
        } else {
            double flow = *params.boxes_flow;
            Grouping g;
            for (const TextBox& b : out.boxes) {
                g.boxes.push_back(b.box);
                g.children.emplace_back();
            }
            std::vector<int32_t> tops = group_boxes(g, out.bbox);
            size_t nboxes = out.boxes.size();
            int next = 0;
            // Each group orders its members from top-left to bottom-right, then indexes go depth first.
            auto assign = [&](auto&& self, int32_t e) -> void {
                if (size_t(e) < nboxes) {
                    out.boxes[size_t(e)].index = next++;
                    return;
                }
                std::vector<int32_t> kids = g.children[size_t(e)];
                std::stable_sort(kids.begin(), kids.end(), [&](int32_t a, int32_t b) {
                    const Box &p = g.boxes[size_t(a)], &q = g.boxes[size_t(b)];
                    return (1 - flow) * p.x0 - (1 + flow) * (p.y0 + p.y1) < (1 - flow) * q.x0 - (1 + flow) * (q.y0 + q.y1);
                });
                for (int32_t k : kids) self(self, k);
            };
            for (int32_t t : tops) assign(assign, t);
        }
        std::stable_sort(out.boxes.begin(), out.boxes.end(), [](const TextBox& a, const TextBox& b) { return a.index < b.index; });
    }

    // Page items: text boxes, then other objects in drawing order, then empty lines.
    for (size_t i = 0; i < out.boxes.size(); ++i) out.items.push_back({PageItem::TextBoxItem, int32_t(i), out.boxes[i].box});
    for (size_t i = 0; i < page.paths.size(); ++i) {
        const pdf::Path& p = page.paths[i];
        if (p.form_depth != 0) continue;
        PageItem::Kind k = p.shape == pdf::Path::LineShape  ? PageItem::LineShapeItem
                           : p.shape == pdf::Path::RectShape ? PageItem::RectItem
                                                              : PageItem::CurveItem;
        out.items.push_back({k, int32_t(i), to_box(p.bbox)});
    }
    for (size_t i = 0; i < page.images.size(); ++i)
        if (page.images[i].form_depth == 0) out.items.push_back({PageItem::ImageItem, int32_t(i), to_box(page.images[i].bbox)});
    for (size_t i = 0; i < page.forms.size(); ++i)
        if (page.forms[i].depth == 1) out.items.push_back({PageItem::FigureItem, int32_t(i), to_box(page.forms[i].bbox)});
    for (int32_t li : empties) out.items.push_back({PageItem::EmptyLineItem, li, out.lines[size_t(li)].box});
}

}  // namespace orvant::pdf_layout
