#include "loader/pdf/pdf_loader_utils.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "host/host_rules.h"
#include "loader/loader_utils.h"
#include "model/metadata_keys.h"

namespace orvant::loader::pdf {

namespace {

const Value& at(const Value& box, size_t i) {
    if (!box.is_sequence()) throw NotANumber(std::string("'") + box.type_name() + "' object is not subscriptable");
    const auto& items = box.items();
    if (i >= items.size()) throw std::out_of_range(std::string(box.is_list() ? "list" : "tuple") + " index out of range");
    return items[i];
}

double num(const Value& given) {
    const Value& v = given.numeric();
    if (v.is_number()) return v.to_double();  // an int past the double range: float()'s refusal
    // A host object that is a number (a float subclass, numpy's numbers) as float() reads it.
    if (v.is_opaque())
        if (std::optional<double> d = host::as_real(v)) return *d;
    throw NotANumber(std::string("unsupported operand type(s) for -: '") + host::type_name(given) + "'");
}

double coord(const Value& box, size_t i) { return num(at(box, i)); }

// A threshold, compared only with finite shares: an int past the double range is the infinity of
// its sign, which compares with them as the int does.
double bound(const Value& given) {
    const Value& v = given.numeric();
    if (v.is_bigint()) return v.as_bigint().decimal[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    return num(given);
}

// Overlap of a line with the box along its own direction, divided by its length.
double line_share(double length, bool position_inside, double lo, double hi) {
    if (!position_inside) return 0.0;
    return std::max(0.0, hi - lo) / length;
}

struct ValueHash {
    size_t operator()(const Value& v) const { return v.hash(); }
};

void require_hashable(const Value& v) {
    if (v.is_list() || v.is_dict()) throw NotANumber(std::string("unhashable type: '") + v.type_name() + "'");
    if (v.is_tuple())
        for (const Value& x : v.items()) require_hashable(x);
}

// ---- the boxes of one page's new elements, found by overlap ------------------------------------
//
// With a threshold above 0 an object can only lie inside a box it meets: their closed ranges
// overlap on both axes (an inverted box meets nothing, see the share's arithmetic). The index
// finds those boxes without testing every pair: sorted by their near edge along the axis where
// the page's boxes overlap least, with an implicit tree of the furthest far edge over that order,
// so a query costs the boxes it reports times log n. The exact share is still what decides.

struct Box {
    double x0, x1, top, bottom;  // left, right, top edge, bottom edge (y downward)
};

// Positions 0..3 as finite numbers (ints, floats, booleans); none for anything else, which the
// merge then tests pair by pair as it always did (and names the fault the same way).
std::optional<Box> clean_box(const Value& v) {
    if (!v.is_sequence()) return std::nullopt;
    const auto& items = v.items();
    if (items.size() < 4) return std::nullopt;
    double d[4];
    for (size_t i = 0; i < 4; ++i) {
        const Value& x = items[i].numeric();
        if (!(x.is_int() || x.is_bool() || x.is_float())) return std::nullopt;
        d[i] = x.to_double();
        if (!std::isfinite(d[i])) return std::nullopt;
    }
    return Box{d[0], d[1], d[3], d[2]};
}

bool hashable_page(const Value& v) {
    if (v.is_list() || v.is_dict()) return false;
    if (v.is_tuple())
        for (const Value& x : v.items())
            if (!hashable_page(x)) return false;
    return true;
}

// A threshold the index may filter for: a number above 0 (NaN and anything else: pair by pair).
bool indexable_threshold(const Value& t) {
    if (!(t.is_int() || t.is_bool() || t.is_float())) return false;
    const double d = t.to_double();
    return d > 0;
}

class BoxIndex {
public:
    // `boxes[k]` is new element k's box (all clean); inverted boxes are left out (they meet
    // nothing).
    explicit BoxIndex(const std::vector<std::pair<size_t, Box>>& boxes) {
        double spread_x = 0, spread_y = 0;
        for (const auto& [k, b] : boxes) {
            if (b.x0 > b.x1 || b.top > b.bottom) continue;
            entries_.push_back({b, k});
            spread_x += b.x1 - b.x0;
            spread_y += b.bottom - b.top;
        }
        // The axis where the boxes cover the least in total: a page's column of stacked tables is
        // indexed by y, a row of tables side by side by x.
        by_y_ = spread_y <= spread_x;
        std::sort(entries_.begin(), entries_.end(), [&](const Entry& a, const Entry& b) { return lo(a.box) < lo(b.box); });
        los_.reserve(entries_.size());
        for (const Entry& e : entries_) los_.push_back(lo(e.box));
        cap_ = 1;
        while (cap_ < entries_.size()) cap_ *= 2;
        far_.assign(2 * cap_, -std::numeric_limits<double>::infinity());
        for (size_t i = 0; i < entries_.size(); ++i) far_[cap_ + i] = hi(entries_[i].box);
        for (size_t i = cap_; i-- > 1;) far_[i] = std::max(far_[2 * i], far_[2 * i + 1]);
    }

    // Calls f(k) for every box that meets `o` (closed ranges on both axes), in no set order.
    template <class F>
    void meeting(const Box& o, F&& f) const {
        if (o.x0 > o.x1 || o.top > o.bottom || entries_.empty()) return;
        const double near = by_y_ ? o.top : o.x0, far = by_y_ ? o.bottom : o.x1;
        const size_t end = size_t(std::upper_bound(los_.begin(), los_.end(), far) - los_.begin());
        visit(1, 0, cap_, end, near, o, f);
    }

    // Calls f(k) for every box still held that meets `o`, in no set order; a box for which f returns
    // true is let go (no later query reports it).
    template <class F>
    void claim(const Box& o, F&& f) {
        if (o.x0 > o.x1 || o.top > o.bottom || entries_.empty()) return;
        const double near = by_y_ ? o.top : o.x0, far = by_y_ ? o.bottom : o.x1;
        const size_t end = size_t(std::upper_bound(los_.begin(), los_.end(), far) - los_.begin());
        claim_in(1, 0, cap_, end, near, o, f);
    }

private:
    struct Entry {
        Box box;
        size_t k;
    };
    double lo(const Box& b) const { return by_y_ ? b.top : b.x0; }
    double hi(const Box& b) const { return by_y_ ? b.bottom : b.x1; }

    template <class F>
    void visit(size_t node, size_t from, size_t to, size_t end, double near, const Box& o, F& f) const {
        if (from >= end || far_[node] < near) return;
        if (to - from == 1) {
            const Box& b = entries_[from].box;
            const bool other = by_y_ ? (b.x0 <= o.x1 && o.x0 <= b.x1) : (b.top <= o.bottom && o.top <= b.bottom);
            if (other) f(entries_[from].k);
            return;
        }
        const size_t mid = from + (to - from) / 2;
        visit(2 * node, from, mid, end, near, o, f);
        visit(2 * node + 1, mid, to, end, near, o, f);
    }

    template <class F>
    void claim_in(size_t node, size_t from, size_t to, size_t end, double near, const Box& o, F& f) {
        if (from >= end || far_[node] < near) return;
        if (to - from == 1) {
            const Box& b = entries_[from].box;
            const bool other = by_y_ ? (b.x0 <= o.x1 && o.x0 <= b.x1) : (b.top <= o.bottom && o.top <= b.bottom);
            if (other && f(entries_[from].k)) far_[node] = -std::numeric_limits<double>::infinity();
            return;
        }
        const size_t mid = from + (to - from) / 2;
        claim_in(2 * node, from, mid, end, near, o, f);
        claim_in(2 * node + 1, mid, to, end, near, o, f);
        far_[node] = std::max(far_[2 * node], far_[2 * node + 1]);
    }

    std::vector<Entry> entries_;
    std::vector<double> los_;
    std::vector<double> far_;
    size_t cap_ = 1;
    bool by_y_ = true;
};

// The new elements grouped by page, each page indexed. Usable only when the threshold is above 0,
// every page can be hashed and every box on a page of a new element (theirs and the earlier
// elements') is clean; otherwise the merge tests pairs one by one as it always did.
struct PageBoxes {
    struct Page {
        std::vector<size_t> news;  // in order
        std::optional<BoxIndex> index;
    };
    std::unordered_map<Value, Page, ValueHash> pages;
    bool usable = false;  // false: pages or the threshold forbid the index altogether

    PageBoxes(const std::vector<ElementView>& news, const std::vector<ElementView>& earlier, const Value& threshold) {
        if (!indexable_threshold(threshold)) return;
        for (const ElementView& v : news)
            if (!hashable_page(v.page)) return;
        for (const ElementView& v : earlier)
            if (!hashable_page(v.page)) return;
        std::unordered_map<Value, bool, ValueHash> clean;  // per page of a new element
        for (size_t k = 0; k < news.size(); ++k) {
            pages[news[k].page].news.push_back(k);
            auto [it, fresh] = clean.emplace(news[k].page, true);
            if (!clean_box(news[k].coordinates)) it->second = false;
        }
        for (const ElementView& e : earlier) {
            auto it = clean.find(e.page);
            if (it != clean.end() && !clean_box(e.coordinates)) it->second = false;
        }
        for (const auto& [page, ok] : clean)
            if (!ok) return;  // tested pair by pair, faults named as they always were
        for (auto& [page, p] : pages) {
            std::vector<std::pair<size_t, Box>> boxes;
            boxes.reserve(p.news.size());
            for (size_t k : p.news) boxes.push_back({k, *clean_box(news[k].coordinates)});
            p.index.emplace(boxes);
        }
        usable = true;
    }

    // For each earlier element, the first new element on its page (by index, none of `skip`) that it
    // lies inside: the new elements of a page take, in order, the earlier ones still free inside
    // them, so an earlier element is let go once taken, however many new boxes hold it.
    std::vector<std::optional<size_t>> first_holders(const std::vector<ElementView>& earlier,
                                                     const std::vector<ElementView>& news,
                                                     const std::vector<bool>& skip, const Value& threshold) const {
        std::vector<std::optional<size_t>> out(earlier.size());
        std::unordered_map<Value, std::vector<std::pair<size_t, Box>>, ValueHash> on_page;
        for (size_t i = 0; i < earlier.size(); ++i)
            if (pages.count(earlier[i].page)) on_page[earlier[i].page].push_back({i, *clean_box(earlier[i].coordinates)});
        for (const auto& [page, boxes] : on_page) {
            BoxIndex index(boxes);
            for (size_t k : pages.at(page).news) {
                if (skip[k]) continue;
                index.claim(*clean_box(news[k].coordinates), [&](size_t i) {
                    if (!is_object_inside_box(earlier[i].coordinates, news[k].coordinates, threshold)) return false;
                    out[i] = k;
                    return true;
                });
            }
        }
        return out;
    }

    // The new elements on `e`'s page that `e` lies inside, in order (each candidate decided by the
    // share, as the merge always decides).
    std::vector<size_t> holding(const ElementView& e, const std::vector<ElementView>& news, const Value& threshold) const {
        std::vector<size_t> out;
        auto it = pages.find(e.page);
        if (it == pages.end()) return out;
        const Page& p = it->second;
        p.index->meeting(*clean_box(e.coordinates), [&](size_t k) {
            if (is_object_inside_box(e.coordinates, news[k].coordinates, threshold)) out.push_back(k);
        });
        std::sort(out.begin(), out.end());
        return out;
    }
};

}  // namespace

Value bbox_to_coordinates(const Value& bbox) {
    static const size_t order[4] = {0, 2, 3, 1};
    List out;
    for (size_t i : order) {
        const Value& given = at(bbox, i);
        // A host object that is a number (numpy's numbers, a float subclass) as the number it is.
        const Value v = given.is_opaque() ? host::as_number(given) : given;
        if (v.is_int() || v.is_bool())
            out.items.push_back(Value(v.to_int()));
        else if (v.is_bigint())
            out.items.push_back(v);  // round() of an int is the int
        else if (v.is_float())
            out.items.push_back(Value(host::round_half_even(v.as_float())));
        else
            throw NotANumber(std::string("type ") + host::type_name(v) + " doesn't define __round__ method");
    }
    return Value(std::move(out));
}

double calculate_object_intersection_over_box_area(const Value& o, const Value& b) {
    double o0 = coord(o, 0), o1 = coord(o, 1), o2 = coord(o, 2), o3 = coord(o, 3);
    double b0 = coord(b, 0), b1 = coord(b, 1), b2 = coord(b, 2), b3 = coord(b, 3);
    double width = o1 - o0, height = o2 - o3;
    double left = std::max(o0, b0), right = std::min(o1, b1);
    double bottom = std::min(o2, b2), top = std::max(o3, b3);
    if (width == 0 && height == 0) return (b0 <= o0 && o0 <= b1 && b3 <= o3 && o3 <= b2) ? 1.0 : 0.0;
    if (width == 0) return line_share(height, b0 <= o0 && o0 <= b1, top, bottom);
    if (height == 0) return line_share(width, b3 <= o3 && o3 <= b2, left, right);
    return std::max(0.0, right - left) * std::max(0.0, bottom - top) / (width * height);
}

bool holds_text(const Value* rows, std::string_view text) {
    if (!rows || rows->is_none()) return !loader::is_blank(text);
    if (rows->is_grid()) {
        for (const auto& row : rows->as_grid())
            for (std::string_view cell : row)
                if (!loader::is_blank(cell)) return true;
        return false;
    }
    if (!rows->is_sequence()) return true;
    for (const Value& row : rows->items()) {
        if (!row.is_sequence()) {
            if (!row.is_none()) return true;
            continue;
        }
        for (const Value& cell : row.items()) {
            if (cell.is_none()) continue;
            if (!cell.is_str() || !loader::is_blank(cell.as_str())) return true;
        }
    }
    return false;
}

bool is_object_inside_box(const Value& object, const Value& box, const Value& threshold) {
    double share = calculate_object_intersection_over_box_area(object, box);
    return share >= bound(threshold);
}

std::vector<std::vector<size_t>> find_duplicates(const std::vector<ElementView>& news,
                                                 const std::vector<ElementView>& earlier, const Value& threshold) {
    PageBoxes indexed(news, earlier, threshold);
    if (indexed.usable) {
        std::vector<std::vector<size_t>> out(news.size());
        for (size_t i = 0; i < earlier.size(); ++i) {
            if (!earlier[i].uncategorized || !earlier[i].carries) continue;
            for (size_t k : indexed.holding(earlier[i], news, threshold))
                if (news[k].holds_text) out[k].push_back(i);
        }
        return out;
    }
    std::unordered_map<Value, std::vector<size_t>, ValueHash> by_page;
    for (size_t i = 0; i < earlier.size(); ++i) {
        require_hashable(earlier[i].page);
        by_page[earlier[i].page].push_back(i);
    }
    std::vector<std::vector<size_t>> out;
    out.reserve(news.size());
    for (const ElementView& n : news) {
        std::vector<size_t> dups;
        if (!n.holds_text) {
            out.push_back(std::move(dups));
            continue;
        }
        require_hashable(n.page);
        auto it = by_page.find(n.page);
        if (it != by_page.end())
            for (size_t i : it->second)
                if (is_object_inside_box(earlier[i].coordinates, n.coordinates, threshold) && earlier[i].uncategorized)
                    dups.push_back(i);
        out.push_back(std::move(dups));
    }
    return out;
}

namespace {

bool four_numbers(const Value& box) {
    if (!box.is_sequence() || box.items().size() < 4) return false;
    for (size_t i = 0; i < 4; ++i)
        if (!box.items()[i].numeric().is_number() || box.items()[i].numeric().is_bigint()) return false;
    return true;
}

Value number(double v) { return v == std::floor(v) && std::fabs(v) < 1e15 ? Value(int64_t(v)) : Value(v); }

}  // namespace

std::optional<Value> page_frame(const Value& media, int64_t rotation) {
    if (!four_numbers(media)) return std::nullopt;
    const auto& m = media.items();
    if (rotation == 0 && num(m[0]) == 0 && num(m[3]) == 0) return std::nullopt;
    Dict frame;
    frame.set("media_box", Value::list({number(num(m[0])), number(num(m[1])), number(num(m[2])), number(num(m[3]))}));
    frame.set("rotation", Value(rotation));
    return Value(std::move(frame));
}

Value to_media_frame(const Value& box, const Value& frame) {
    if (!frame.is_dict() || !four_numbers(box)) return box;
    const Value* media = frame.as_dict().find("media_box");
    const Value* rotation = frame.as_dict().find("rotation");
    if (!media || !rotation || !four_numbers(*media) || !rotation->numeric().is_int()) return box;
    const auto& m = media->items();
    const double left = num(m[0]), top = num(m[3]);
    const double width = num(m[1]) - left, height = num(m[2]) - top;
    const int64_t r = rotation->numeric().to_int();
    auto map = [&](double x, double y) -> std::pair<double, double> {
        x -= left;
        y -= top;
        switch (r) {
            case 90: return {height - y, x};
            case 180: return {width - x, height - y};
            case 270: return {y, width - x};
            default: return {x, y};
        }
    };
    const auto& b = box.items();
    auto [x0, y0] = map(num(b[0]), num(b[3]));
    auto [x1, y1] = map(num(b[1]), num(b[2]));
    return Value::list({number(std::min(x0, x1)), number(std::max(x0, x1)), number(std::max(y0, y1)),
                        number(std::min(y0, y1))});
}

bool boxes_mostly_overlap(const Value& a, const Value& b) {
    if (!four_numbers(a) || !four_numbers(b)) return false;
    return calculate_object_intersection_over_box_area(a, b) > 0.5 &&
           calculate_object_intersection_over_box_area(b, a) > 0.5;
}

namespace {

// Top edge of a box, or none when it cannot be read.
std::optional<double> top_edge(const Value& box) {
    if (!box.is_sequence() || box.items().size() < 4) return std::nullopt;
    const Value& top = box.items()[3].numeric();
    if (!top.is_number() || top.is_bigint()) return std::nullopt;
    return top.to_double();
}

bool page_before(const Value& given_a, const Value& given_b) {
    const Value &a = given_a.numeric(), &b = given_b.numeric();
    bool na = a.is_number() && !a.is_bigint(), nb = b.is_number() && !b.is_bigint();
    return na && nb && a.to_double() < b.to_double();
}

// Places the new elements that absorbed nothing as merge_order's last step does, one after
// another, without walking the whole list for each: the list is linked, and each page keeps its
// elements in list order, so a placement looks only at its own page (from its end, where the
// element above it lies when the page reads top down). Pages must be hashable.
// The elements of one page in list order, each with its top edge (none: +inf), as an implicit
// treap: insertion at a position and the last element whose top edge lies above a line, each in
// time logarithmic in the page.
class PageOrder {
public:
    size_t size() const { return root_ == kNone ? 0 : nodes_[root_].size; }

    // The position and the id of the last element whose top edge is above `top`.
    std::optional<std::pair<size_t, size_t>> last_above(double top) const {
        size_t x = root_, before = 0;
        while (x != kNone) {
            const Node& n = nodes_[x];
            if (n.right != kNone && nodes_[n.right].min < top) {
                before += size_of(n.left) + 1;
                x = n.right;
            } else if (n.top < top) {
                return std::pair{before + size_of(n.left), n.id};
            } else {
                x = n.left;
            }
        }
        return std::nullopt;
    }

    size_t id_at(size_t pos) const {
        size_t x = root_;
        for (;;) {
            const Node& n = nodes_[x];
            const size_t left = size_of(n.left);
            if (pos < left) {
                x = n.left;
            } else if (pos == left) {
                return n.id;
            } else {
                pos -= left + 1;
                x = n.right;
            }
        }
    }

    void insert(size_t pos, size_t id, std::optional<double> top) {
        seed_ ^= seed_ << 13;
        seed_ ^= seed_ >> 7;
        seed_ ^= seed_ << 17;
        const double t = top && !std::isnan(*top) ? *top : std::numeric_limits<double>::infinity();
        nodes_.push_back({id, t, t, seed_, 1, kNone, kNone});
        auto [a, b] = split(root_, pos);
        root_ = join(join(a, nodes_.size() - 1), b);
    }

private:
    static constexpr size_t kNone = std::numeric_limits<size_t>::max();
    struct Node {
        size_t id;
        double top, min;
        uint64_t priority;
        size_t size, left, right;
    };
    size_t size_of(size_t x) const { return x == kNone ? 0 : nodes_[x].size; }
    void pull(size_t x) {
        Node& n = nodes_[x];
        n.size = 1 + size_of(n.left) + size_of(n.right);
        n.min = n.top;
        if (n.left != kNone) n.min = std::min(n.min, nodes_[n.left].min);
        if (n.right != kNone) n.min = std::min(n.min, nodes_[n.right].min);
    }
    // The first `pos` elements of the tree at x, and the rest.
    std::pair<size_t, size_t> split(size_t x, size_t pos) {
        if (x == kNone) return {kNone, kNone};
        const size_t left = size_of(nodes_[x].left);
        if (pos <= left) {
            auto [a, b] = split(nodes_[x].left, pos);
            nodes_[x].left = b;
            pull(x);
            return {a, x};
        }
        auto [a, b] = split(nodes_[x].right, pos - left - 1);
        nodes_[x].right = a;
        pull(x);
        return {x, b};
    }
    size_t join(size_t a, size_t b) {
        if (a == kNone) return b;
        if (b == kNone) return a;
        if (nodes_[a].priority > nodes_[b].priority) {
            nodes_[a].right = join(nodes_[a].right, b);
            pull(a);
            return a;
        }
        nodes_[b].left = join(a, nodes_[b].left);
        pull(b);
        return b;
    }

    std::vector<Node> nodes_;
    size_t root_ = kNone;
    uint64_t seed_ = 0x9E3779B97F4A7C15ull;
};

std::vector<Slot> place_unplaced(std::vector<Slot> out, const std::vector<ElementView>& news,
                                 const std::vector<ElementView>& earlier, const std::vector<bool>& placed) {
    struct Node {
        Slot slot;
        size_t prev, next;
        std::optional<double> top;
        std::optional<double> page;  // a number page, for the pages-before test
    };
    constexpr size_t none = std::numeric_limits<size_t>::max();
    auto view = [&](const Slot& s) -> const ElementView& { return s.is_new ? news[s.index] : earlier[s.index]; };
    auto number_page = [](const Value& given) -> std::optional<double> {
        const Value& v = given.numeric();
        if (v.is_number() && !v.is_bigint()) return v.to_double();
        return std::nullopt;
    };
    std::vector<Node> nodes;
    nodes.reserve(out.size() + news.size());
    std::unordered_map<Value, PageOrder, ValueHash> pages;  // node ids in list order
    for (size_t r = 0; r < out.size(); ++r) {
        const ElementView& v = view(out[r]);
        nodes.push_back({out[r], r == 0 ? none : r - 1, r + 1 == out.size() ? none : r + 1, top_edge(v.coordinates),
                         number_page(v.page)});
        PageOrder& page = pages[v.page];
        page.insert(page.size(), r, nodes.back().top);
    }
    size_t head = nodes.empty() ? none : 0, tail = nodes.empty() ? none : nodes.size() - 1;
    auto link_after = [&](size_t at, size_t id) {  // at == none: at the end
        if (at == none) {
            nodes[id].prev = tail;
            nodes[id].next = none;
            if (tail != none) nodes[tail].next = id;
            tail = id;
            if (head == none) head = id;
            return;
        }
        nodes[id].prev = at;
        nodes[id].next = nodes[at].next;
        if (nodes[at].next != none) nodes[nodes[at].next].prev = id;
        nodes[at].next = id;
        if (tail == at) tail = id;
    };
    auto link_before = [&](size_t at, size_t id) {
        if (nodes[at].prev != none) {
            link_after(nodes[at].prev, id);
            return;
        }
        nodes[id].prev = none;
        nodes[id].next = at;
        nodes[at].prev = id;
        head = id;
    };
    for (size_t k = 0; k < news.size(); ++k) {
        if (placed[k]) continue;
        const ElementView& n = news[k];
        const std::optional<double> top = top_edge(n.coordinates);
        const size_t id = nodes.size();
        nodes.push_back({Slot{true, k}, none, none, top, number_page(n.page)});
        PageOrder& page = pages[n.page];
        // The last element on the page above it (any, when it has no top edge).
        std::optional<std::pair<size_t, size_t>> after;
        if (!top && page.size() > 0)
            after = std::pair{page.size() - 1, page.id_at(page.size() - 1)};
        else if (top)
            after = page.last_above(*top);
        if (after) {
            link_after(after->second, id);
            page.insert(after->first + 1, id, top);
        } else if (page.size() > 0) {
            link_before(page.id_at(0), id);
            page.insert(0, id, top);
        } else {
            // No element on its page: before the first element of a later page, else at the end.
            size_t later = none;
            if (nodes[id].page)
                for (size_t r = head; r != none; r = nodes[r].next)
                    if (nodes[r].page && *nodes[id].page < *nodes[r].page) {
                        later = r;
                        break;
                    }
            if (later != none)
                link_before(later, id);
            else
                link_after(none, id);
            page.insert(0, id, top);
        }
    }
    std::vector<Slot> ordered;
    ordered.reserve(nodes.size());
    for (size_t r = head; r != none; r = nodes[r].next) ordered.push_back(nodes[r].slot);
    return ordered;
}

}  // namespace

std::vector<Slot> merge_order(const std::vector<ElementView>& news, const std::vector<ElementView>& earlier,
                              const Value& threshold) {
    std::vector<Slot> out;
    // Left out, absorbing nothing (marked placed from the start): a new element that holds no text
    // (it took no words), and a table already in the earlier elements, not added again.
    std::vector<bool> placed(news.size(), false), left_out(news.size(), false);
    for (size_t k = 0; k < news.size(); ++k)
        if (!news[k].holds_text) left_out[k] = placed[k] = true;
    for (const ElementView& e : earlier) {
        if (!e.table) continue;
        for (size_t k = 0; k < news.size(); ++k)
            if (!left_out[k] && e.page == news[k].page && boxes_mostly_overlap(news[k].coordinates, e.coordinates))
                left_out[k] = placed[k] = true;
    }
    PageBoxes indexed(news, earlier, threshold);
    std::vector<std::optional<size_t>> holders;
    if (indexed.usable) holders = indexed.first_holders(earlier, news, left_out, threshold);
    for (size_t i = 0; i < earlier.size(); ++i) {
        const ElementView& e = earlier[i];
        bool inside = false;
        // The first new element on its page (not one left out) that it lies inside.
        std::optional<size_t> first;
        if (indexed.usable) {
            first = holders[i];
        } else {
            for (size_t k = 0; k < news.size(); ++k) {
                if (left_out[k] || !(e.page == news[k].page)) continue;
                if (!is_object_inside_box(e.coordinates, news[k].coordinates, threshold)) continue;
                first = k;
                break;
            }
        }
        if (first) {
            const size_t k = *first;
            inside = true;
            if (e.uncategorized && !placed[k]) {
                placed[k] = true;
                out.push_back({true, k});
            }
        }
        // An earlier element of another structure inside a new element keeps its place.
        if (!inside || !e.uncategorized) out.push_back({false, i});
    }
    // New elements with text that absorbed nothing: never dropped.
    auto view = [&](const Slot& s) -> const ElementView& { return s.is_new ? news[s.index] : earlier[s.index]; };
    if (indexed.usable) return place_unplaced(std::move(out), news, earlier, placed);
    for (size_t k = 0; k < news.size(); ++k) {
        if (placed[k]) continue;
        const ElementView& n = news[k];
        std::optional<double> top = top_edge(n.coordinates);
        ptrdiff_t first_on_page = -1, after = -1;
        for (size_t r = 0; r < out.size(); ++r) {
            const ElementView& v = view(out[r]);
            if (!(v.page == n.page)) continue;
            if (first_on_page < 0) first_on_page = ptrdiff_t(r);
            std::optional<double> t = top_edge(v.coordinates);
            if (!top || (t && *t < *top)) after = ptrdiff_t(r);
        }
        size_t pos = out.size();
        if (after >= 0) {
            pos = size_t(after + 1);
        } else if (first_on_page >= 0) {
            pos = size_t(first_on_page);
        } else {
            // No element on its page: before the first element of a later page, else at the end.
            for (size_t r = 0; r < out.size(); ++r)
                if (page_before(n.page, view(out[r]).page)) {
                    pos = r;
                    break;
                }
        }
        out.insert(out.begin() + ptrdiff_t(pos), Slot{true, k});
        placed[k] = true;
    }
    return out;
}

std::vector<std::optional<size_t>> prevailing_styles(const std::vector<DuplicateStyle>& duplicates) {
    std::vector<std::optional<size_t>> out(3);
    for (size_t key = 0; key < 3; ++key) {
        // value -> (weight, first duplicate holding it), in order of first sight
        std::unordered_map<Value, size_t, ValueHash> slot;
        std::vector<std::pair<int64_t, size_t>> tally;
        for (size_t d = 0; d < duplicates.size(); ++d) {
            const Value& v = duplicates[d].values[key];
            if (v.is_none()) continue;
            require_hashable(v);
            auto [it, fresh] = slot.emplace(v, tally.size());
            if (fresh) tally.push_back({0, d});
            tally[it->second].first += duplicates[d].weight;
        }
        for (size_t t = 0; t < tally.size(); ++t)
            if (!out[key] || tally[t].first > tally[*out[key]].first) out[key] = t;
        if (out[key]) out[key] = tally[*out[key]].second;
    }
    return out;
}

model::Records merge_records_by_coordinates(model::Records news, model::Records earlier, const Value& threshold,
                                            bool leave_out_textless) {
    static constexpr keys::KeyId kStyleKeys[3] = {keys::id(keys::font_size), keys::id(keys::font_family),
                                                  keys::id(keys::font_color)};
    static const Value kNoBox{List{}};
    constexpr keys::KeyId page_number = keys::id(keys::page_number), coordinates = keys::id(keys::coordinates),
                          links_key = keys::id(keys::links);
    constexpr keys::KeyId page_frame_key = keys::id(keys::page_frame), raw_table_key = keys::id(keys::raw_table);
    auto view = [leave_out_textless](const model::Record& record, const Value* page_default) {
        ElementView v;
        const Value* page = record.meta(page_number);
        if (!page && !page_default) throw std::out_of_range(std::string(keys::page_number));
        v.page = page ? *page : *page_default;
        const Value* box = record.meta(coordinates);
        v.coordinates = box ? *box : kNoBox;
        if (const Value* frame = record.meta(page_frame_key)) v.coordinates = to_media_frame(v.coordinates, *frame);
        v.uncategorized = record.is(structure::uncategorized_text);
        v.table = record.is(structure::table);
        v.holds_text = !leave_out_textless || holds_text(record.meta(raw_table_key), record.text);
        v.carries = record.meta(links_key) != nullptr;
        for (keys::KeyId key : kStyleKeys)
            if (const Value* style = record.meta(key)) v.carries = v.carries || !style->is_none();
        return v;
    };
    const Value minus_one(-1), zero(0);
    std::vector<ElementView> new_views, earlier_views;
    for (const model::Record& r : news) new_views.push_back(view(r, &minus_one));
    for (const model::Record& r : earlier) earlier_views.push_back(view(r, nullptr));
    auto duplicates = find_duplicates(new_views, earlier_views, threshold);

    for (size_t n = 0; n < news.size(); ++n) {
        std::vector<DuplicateStyle> styles;
        List links;
        for (size_t i : duplicates[n]) {
            const model::Record& d = earlier[i];
            DuplicateStyle s;
            s.weight = int64_t(host::length(d.text));
            for (int k = 0; k < 3; ++k) {
                const Value* v = d.meta(kStyleKeys[k]);
                s.values[k] = v ? *v : Value();
            }
            if (const Value* l = d.meta(links_key)) {
                if (!l->is_sequence()) throw NotANumber(std::string("'") + l->type_name() + "' object is not iterable");
                for (const Value& item : l->items()) links.items.push_back(item);
            }
            styles.push_back(std::move(s));
        }
        auto winners = prevailing_styles(styles);
        model::Metadata& meta = news[n].metadata;
        for (int k = 0; k < 3; ++k)
            if (winners[size_t(k)]) meta.set(kStyleKeys[k], styles[*winners[size_t(k)]].values[k]);
        if (!links.items.empty()) meta.set(links_key, Value(std::move(links)));
    }

    new_views.clear();
    earlier_views.clear();
    for (const model::Record& r : news) new_views.push_back(view(r, &zero));
    for (const model::Record& r : earlier) earlier_views.push_back(view(r, &zero));
    model::Records out;
    for (const Slot& s : merge_order(new_views, earlier_views, threshold))
        out.push_back(std::move(s.is_new ? news[s.index] : earlier[s.index]));
    return out;
}

}  // namespace orvant::loader::pdf
