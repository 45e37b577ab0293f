#include "platform/pdf_layout/layout.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <queue>
#include <tuple>

#include "host/host_rules.h"
#include "platform/logging/log.h"

namespace orvant::pdf_layout {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr const char* kLogger = "orvant.platform.pdf_layout";


Box inverted_box() { return {kInf, kInf, -kInf, -kInf}; }
void grow(Box& b, const Box& o) {
    b.x0 = std::min(b.x0, o.x0);
    b.y0 = std::min(b.y0, o.y0);
    b.x1 = std::max(b.x1, o.x1);
    b.y1 = std::max(b.y1, o.y1);
}
bool box_empty(const Box& b) { return b.width() <= 0 || b.height() <= 0; }

bool is_voverlap(const Box& a, const Box& b) { return b.y0 <= a.y1 && a.y0 <= b.y1; }
double voverlap(const Box& a, const Box& b) {
    return is_voverlap(a, b) ? std::min(std::abs(a.y0 - b.y1), std::abs(a.y1 - b.y0)) : 0;
}
bool is_hoverlap(const Box& a, const Box& b) { return b.x0 <= a.x1 && a.x0 <= b.x1; }
double hdistance(const Box& a, const Box& b) {
    return is_hoverlap(a, b) ? 0 : std::min(std::abs(a.x0 - b.x1), std::abs(a.x1 - b.x0));
}

// Python's floor division of int(v) by d, as pdfminer's grid uses it (saturating far out).
int64_t grid_floor(double v, int d) {
    double t = std::trunc(v);
    if (!(t > -1e15)) t = -1e15;
    if (!(t < 1e15)) t = 1e15;
    auto i = int64_t(t);
    int64_t q = i / d;
    if ((i % d != 0) && ((i < 0) != (d < 0))) --q;
    return q;
}

// The objects of the cells of a SpatialIndex by cell key, in a table probed in place (no node
// per cell). A cell once made stays, empty when its objects are gone.
class CellMap {
public:
    // The objects of cell `key`, or null when none was ever added there.
    const std::vector<int32_t>* find(uint64_t key) const {
        if (keys_.empty()) return nullptr;
        for (size_t i = slot(key);; i = (i + 1) & mask_) {
            if (keys_[i] == key) return &cells_[size_t(at_[i])];
            if (keys_[i] == kNone) return nullptr;
        }
    }
    std::vector<int32_t>* find(uint64_t key) {
        return const_cast<std::vector<int32_t>*>(static_cast<const CellMap*>(this)->find(key));
    }
    // The objects of cell `key`, made empty when new.
    std::vector<int32_t>& operator[](uint64_t key) {
        if ((cells_.size() + 1) * 2 > keys_.size()) grow();
        size_t i = slot(key);
        for (; keys_[i] != kNone; i = (i + 1) & mask_)
            if (keys_[i] == key) return cells_[size_t(at_[i])];
        keys_[i] = key;
        at_[i] = cells_.size();
        return cells_.emplace_back();
    }

private:
    static constexpr uint64_t kNone = ~uint64_t(0);  // no cell key is all ones
    size_t slot(uint64_t key) const { return size_t((key * 0x9E3779B97F4A7C15ull) >> shift_); }
    void grow() {
        const size_t size = keys_.empty() ? 64 : keys_.size() * 2;
        std::vector<uint64_t> keys(size, kNone);
        std::vector<size_t> at(size, 0);
        mask_ = size - 1;
        shift_ = 64 - std::countr_zero(size);
        for (size_t j = 0; j < keys_.size(); ++j) {
            if (keys_[j] == kNone) continue;
            size_t i = slot(keys_[j]);
            while (keys[i] != kNone) i = (i + 1) & mask_;
            keys[i] = keys_[j];
            at[i] = at_[j];
        }
        keys_.swap(keys);
        at_.swap(at);
    }

    std::vector<uint64_t> keys_;
    std::vector<size_t> at_;  // into cells_
    std::vector<std::vector<int32_t>> cells_;
    size_t mask_ = 0;
    int shift_ = 64;
};

// Objects (ints whose boxes the caller holds) on a hierarchy of grids over a fixed extent: an
// object sits in the finest level whose cells are at least as large as it is, hence in at most
// four cells, so memory stays linear in the objects however large they are, and cell keys are
// bounded. A query visits, level by level, the cells its rectangle covers, or the level's objects
// one by one when they are fewer than those cells.
class SpatialIndex {
public:
    SpatialIndex(const Box& extent, const std::vector<Box>* boxes) : boxes_(boxes) {
        auto finite = [](double v) { return std::isfinite(v) ? v : (v > 0 ? 1e300 : -1e300); };
        x0_ = finite(extent.x0);
        y0_ = finite(extent.y0);
        double w = finite(extent.x1) - x0_, h = finite(extent.y1) - y0_;
        double side = std::max({w, h, 1e-9});
        scale_ = std::isfinite(side) ? 1.0 / side : 1e-300;
    }

    void add(int32_t obj) {
        auto o = size_t(obj);
        if (o >= level_.size()) {
            level_.resize(o + 1, -1);
            slot_.resize(o + 1, 0);
        }
        const Box& b = (*boxes_)[o];
        double size = std::max((b.x1 - b.x0) * scale_, (b.y1 - b.y0) * scale_);
        int l = 0;
        while (l < kLevels - 1 && size <= 1.0 / pow2(l + 1)) ++l;
        level_[o] = int8_t(l);
        slot_[o] = int32_t(members_[l].size());
        members_[l].push_back(obj);
        cells(l, b, [&](uint64_t key) { grid_[key].push_back(obj); });
    }

    void remove(int32_t obj) {
        auto o = size_t(obj);
        int l = level_[o];
        if (l < 0) return;
        cells(l, (*boxes_)[o], [&](uint64_t key) {
            std::vector<int32_t>* v = grid_.find(key);
            if (!v) return;
            auto pos = std::find(v->begin(), v->end(), obj);
            if (pos != v->end()) {
                *pos = v->back();
                v->pop_back();
            }
        });
        auto& m = members_[l];
        int32_t last = m.back();
        m[size_t(slot_[o])] = last;
        slot_[size_t(last)] = slot_[o];
        m.pop_back();
        level_[o] = -1;
    }

    bool contains(int32_t obj) const { return size_t(obj) < level_.size() && level_[size_t(obj)] >= 0; }
    // Objects and cells looked at by queries so far: the measure of their work.
    uint64_t visits() const { return visits_; }

    // Calls f(obj) once for each object whose box meets q (touching counts), in no set order,
    // until f returns true; returns whether it did.
    template <class F>
    bool query(const Box& q, F&& f) const {
        ++stamp_;
        if (seen_.size() < level_.size()) seen_.resize(level_.size(), 0);
        auto visit = [&](int32_t obj) {
            ++visits_;
            if (seen_[size_t(obj)] == stamp_) return false;
            seen_[size_t(obj)] = stamp_;
            const Box& b = (*boxes_)[size_t(obj)];
            if (b.x1 < q.x0 || q.x1 < b.x0 || b.y1 < q.y0 || q.y1 < b.y0) return false;
            return bool(f(obj));
        };
        for (int l = 0; l < kLevels; ++l) {
            const auto& m = members_[l];
            if (m.empty()) continue;
            int64_t cx0, cy0, cx1, cy1;
            range(l, q, cx0, cy0, cx1, cy1);
            double ncells = double(cx1 - cx0 + 1) * double(cy1 - cy0 + 1);
            if (ncells >= double(m.size())) {
                for (size_t i = 0; i < m.size(); ++i)
                    if (visit(m[i])) return true;
                continue;
            }
            for (int64_t cy = cy0; cy <= cy1; ++cy)
                for (int64_t cx = cx0; cx <= cx1; ++cx) {
                    ++visits_;
                    const std::vector<int32_t>* objs = grid_.find(key(l, cx, cy));
                    if (!objs) continue;
                    for (int32_t obj : *objs)
                        if (visit(obj)) return true;
                }
        }
        return false;
    }

private:
    static constexpr int kLevels = 17;  // the finest cells are 1/65536 of the extent

    // 2^l: scaling by it is exact, as ldexp is.
    static double pow2(int l) { return double(uint64_t(1) << l); }
    static uint64_t key(int l, int64_t cx, int64_t cy) {
        return uint64_t(l) << 40 | uint64_t(cy) << 20 | uint64_t(cx);
    }
    int64_t cell(int l, double v, double origin) const {
        double u = (v - origin) * scale_;
        if (!(u > 0)) return 0;
        int64_t n = int64_t(1) << l;
        if (!(u < 1)) return n - 1;
        return std::min(n - 1, int64_t(u * pow2(l)));
    }
    void range(int l, const Box& b, int64_t& cx0, int64_t& cy0, int64_t& cx1, int64_t& cy1) const {
        cx0 = cell(l, b.x0, x0_);
        cx1 = cell(l, b.x1, x0_);
        cy0 = cell(l, b.y0, y0_);
        cy1 = cell(l, b.y1, y0_);
    }
    template <class F>
    void cells(int l, const Box& b, F&& f) const {
        int64_t cx0, cy0, cx1, cy1;
        range(l, b, cx0, cy0, cx1, cy1);
        for (int64_t cy = cy0; cy <= cy1; ++cy)
            for (int64_t cx = cx0; cx <= cx1; ++cx) f(key(l, cx, cy));
    }

    const std::vector<Box>* boxes_;
    double x0_ = 0, y0_ = 0, scale_ = 1;
    CellMap grid_;
    std::vector<int32_t> members_[kLevels];
    std::vector<int8_t> level_;
    std::vector<int32_t> slot_;
    mutable std::vector<uint32_t> seen_;
    mutable uint32_t stamp_ = 0;
    mutable uint64_t visits_ = 0;
};

// pdfminer's Plane: objects on a grid of 50-point cells over the page, found by rectangle in a
// fixed order (cells row by row, objects in insertion order within a cell); parts of objects
// outside the page are not on the grid. The cells are virtual: objects are held in a
// SpatialIndex over `extent` (which must hold every box added), and the order and the page rule
// are worked out from each found object's box.
class Plane {
public:
    Plane(const Box& page, const Box& extent, const std::vector<Box>* boxes)
        : page_(page), boxes_(boxes), index_(extent, boxes) {}

    void add(int32_t obj) {
        index_.add(obj);
        if (size_t(obj) >= seq_.size()) seq_.resize(size_t(obj) + 1, 0);
        seq_[size_t(obj)] = next_seq_++;
    }
    void remove(int32_t obj) { index_.remove(obj); }
    bool contains(int32_t obj) const { return index_.contains(obj); }
    const SpatialIndex& index() const { return index_; }

    // The objects pdfminer's find gives for q, in its order.
    void find(const Box& q, std::vector<int32_t>& out) const {
        out.clear();
        Cells qc;
        if (!cells_of(q, qc)) return;
        found_.clear();
        index_.query(q, [&](int32_t obj) {
            Cells oc;
            const Box& b = (*boxes_)[size_t(obj)];
            if (!overlaps(b, q) || !cells_of(b, oc)) return false;
            int64_t gy = std::max(qc.y0, oc.y0), gx = std::max(qc.x0, oc.x0);
            if (gy >= std::min(qc.y1, oc.y1) || gx >= std::min(qc.x1, oc.x1)) return false;
            found_.push_back({gy, gx, seq_[size_t(obj)], obj});
            return false;
        });
        std::sort(found_.begin(), found_.end(), [](const Found& a, const Found& b) {
            return std::tie(a.gy, a.gx, a.seq) < std::tie(b.gy, b.gx, b.seq);
        });
        for (const Found& f : found_) out.push_back(f.obj);
    }

    // How many objects other than `self` pdfminer's find gives for q, counting up to `limit`;
    // `last` gets the last one counted.
    int count_other(const Box& q, int32_t self, int limit, int32_t& last) const {
        Cells qc;
        int n = 0;
        if (!cells_of(q, qc)) return 0;
        index_.query(q, [&](int32_t obj) {
            if (obj == self) return false;
            Cells oc;
            const Box& ob = (*boxes_)[size_t(obj)];
            if (!overlaps(ob, q) || !cells_of(ob, oc)) return false;
            if (std::max(qc.y0, oc.y0) >= std::min(qc.y1, oc.y1) || std::max(qc.x0, oc.x0) >= std::min(qc.x1, oc.x1))
                return false;
            last = obj;
            return ++n >= limit;
        });
        return n;
    }

    // Whether pdfminer's find gives for q any object other than a and b.
    bool any_other(const Box& q, int32_t a, int32_t b) const {
        Cells qc;
        if (!cells_of(q, qc)) return false;
        return index_.query(q, [&](int32_t obj) {
            if (obj == a || obj == b) return false;
            Cells oc;
            const Box& ob = (*boxes_)[size_t(obj)];
            if (!overlaps(ob, q) || !cells_of(ob, oc)) return false;
            return std::max(qc.y0, oc.y0) < std::min(qc.y1, oc.y1) && std::max(qc.x0, oc.x0) < std::min(qc.x1, oc.x1);
        });
    }

private:
    static constexpr int kGrid = 50;
    struct Cells {
        int64_t x0, y0, x1, y1;  // [x0, x1) x [y0, y1)
    };
    struct Found {
        int64_t gy, gx;
        uint32_t seq;
        int32_t obj;
    };
    static bool overlaps(const Box& b, const Box& q) {
        return !(b.x1 <= q.x0 || q.x1 <= b.x0 || b.y1 <= q.y0 || q.y1 <= b.y0);
    }
    bool cells_of(const Box& b, Cells& c) const {
        if (b.x1 <= page_.x0 || page_.x1 <= b.x0 || b.y1 <= page_.y0 || page_.y1 <= b.y0) return false;
        double x0 = std::max(page_.x0, b.x0), y0 = std::max(page_.y0, b.y0);
        double x1 = std::min(page_.x1, b.x1), y1 = std::min(page_.y1, b.y1);
        c = {grid_floor(x0, kGrid), grid_floor(y0, kGrid), grid_floor(x1 + kGrid, kGrid), grid_floor(y1 + kGrid, kGrid)};
        return true;
    }

    Box page_;
    const std::vector<Box>* boxes_;
    SpatialIndex index_;
    std::vector<uint32_t> seq_;
    uint32_t next_seq_ = 0;
    mutable std::vector<Found> found_;
};

// Counts one character of style (size, font) in `counts`, kept in order of first sight; `last`
// is the entry counted last (characters next to one another mostly share their style).
void count_style(std::vector<StyleCount>& counts, size_t& last, int64_t size, const std::string* font) {
    auto same = [&](const StyleCount& s) { return s.size == size && (s.font == font || *s.font == *font); };
    if (last < counts.size() && same(counts[last])) {
        ++counts[last].count;
        return;
    }
    for (size_t i = 0; i < counts.size(); ++i)
        if (same(counts[i])) {
            ++counts[i].count;
            last = i;
            return;
        }
    counts.push_back({size, font, 1});
    last = counts.size() - 1;
}

// Whether a character's text is all white space or has none: a text that mixes them, or none at
// all, cuts words in a way that depends on the lines around it.
bool regular_text(std::string_view t) {
    if (t.empty()) return false;
    if (host::length(t) == 1 || host::is_space_text(t)) return true;
    std::u32string u = host::decode(t);
    return std::none_of(u.begin(), u.end(), [](char32_t c) { return host::is_space(c); });
}

// An offset into the layout's texts and lists, which a page of more than 4 GB of text would pass.
// v rounded half to even, when it has a whole value that fits 64 bits.
bool rounds(double v, int64_t& out) {
    if (std::fabs(v) < 1e18) {
        out = host::round_half_even(v);
        return true;
    }
    try {
        out = host::round_half_even(v);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

uint32_t offset(size_t n, int page_number) {
    if (n > std::numeric_limits<uint32_t>::max())
        throw pdf::PageError("Cannot read page " + std::to_string(page_number + 1) + ": more text than a page can hold");
    return uint32_t(n);
}

struct Grouping {
    // Elements: first the text boxes, then groups made while merging.
    std::vector<Box> boxes;
    std::vector<std::array<int32_t, 2>> children;  // {-1, -1} for text boxes
};

double pair_dist(const Box& a, const Box& b) {
    double x0 = std::min(a.x0, b.x0), y0 = std::min(a.y0, b.y0);
    double x1 = std::max(a.x1, b.x1), y1 = std::max(a.y1, b.y1);
    double d = (x1 - x0) * (y1 - y0) - a.width() * a.height() - b.width() * b.height();
    return std::isnan(d) ? kInf : d;
}

// A pair of elements in the order pdfminer's queue takes them: by distance, then by the pair as
// it was queued (two text boxes as (earlier, later); a group with another element as (group,
// other)).
struct PairKey {
    double d;
    int32_t a, b;
    bool operator<(const PairKey& o) const {
        if (d != o.d) return d < o.d;
        if (a != o.a) return a < o.a;
        return b < o.b;
    }
    bool operator>(const PairKey& o) const { return o < *this; }
};

// pdfminer's group_textboxes merges the closest pair (least added area) first, but a pair whose
// union box holds a third element waits until no pair without one is left. Its queue holds every
// pair; this does the same with memory linear in the boxes. The merge it makes at each step is
// the closest pair whose union holds no other element, or, when every pair's union holds one,
// the closest pair of all: a pair once found with another element in its union keeps one for
// as long as both stay unmerged (groups only grow), so re-checking pairs on demand gives the
// queue's answer. Each element keeps its closest candidate in a queue of one entry per element,
// found by a search that widens around the element: a partner at horizontal gap g adds at least
// g times the element's height (vertical gap: times its width), which bounds how far to look.
class BoxGrouper {
public:
    BoxGrouper(Grouping& g, const Box& page_box, size_t n) : g_(g), n_(n) {
        extent_ = page_box;
        for (size_t i = 0; i < n; ++i) grow(extent_, g.boxes[i]);
        g_.boxes.reserve(2 * n);
        plane_.emplace(page_box, extent_, &g_.boxes);
        live_.assign(2 * n, false);
        blocked_call_.assign(2 * n, 0);
        for (size_t i = 0; i < n; ++i) {
            plane_->add(int32_t(i));
            live_[i] = true;
        }
        live_count_ = n;
    }

    // Merges until one element is left, within `budget` steps of work; returns the elements left
    // (one, or several when the budget ran out).
    std::vector<int32_t> run(uint64_t budget) {
        budget_ = budget;
        for (size_t i = 0; i < n_; ++i) push_clear(int32_t(i));
        while (live_count_ > 1 && !out_of_budget()) {
            if (!clear_.empty()) {
                Entry e = clear_.top();
                clear_.pop();
                if (!live_[size_t(e.self)]) continue;
                if (!live_[size_t(e.other)] || blocked(e.self, e.other)) {
                    push_clear(e.self);
                    continue;
                }
                merge(e.key.a, e.key.b);
                continue;
            }
            // No pair is clear: the closest pair of all.
            if (!any_started_) {
                any_started_ = true;
                for (int32_t o : live_list()) push_any(o);
            }
            if (any_.empty()) break;
            Entry e = any_.top();
            any_.pop();
            if (!live_[size_t(e.self)]) continue;
            if (!live_[size_t(e.other)]) {
                push_any(e.self);
                continue;
            }
            merge(e.key.a, e.key.b);
        }
        return live_list();
    }

private:
    struct Entry {
        PairKey key;
        int32_t self, other;
        bool operator>(const Entry& o) const { return key > o.key; }
    };
    using Queue = std::priority_queue<Entry, std::vector<Entry>, std::greater<>>;

    PairKey key(int32_t x, int32_t y) const {
        double d = pair_dist(g_.boxes[size_t(x)], g_.boxes[size_t(y)]);
        int32_t hi = std::max(x, y), lo = std::min(x, y);
        if (size_t(hi) >= n_) return {d, hi, lo};
        return {d, lo, hi};
    }

    bool blocked(int32_t x, int32_t y) {
        const Box &a = g_.boxes[size_t(x)], &b = g_.boxes[size_t(y)];
        Box u{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
        ++work_;
        return plane_->any_other(u, x, y);
    }

    std::vector<int32_t> live_list() const {
        std::vector<int32_t> out;
        for (size_t i = 0; i < g_.boxes.size(); ++i)
            if (live_[i]) out.push_back(int32_t(i));
        return out;
    }

    // The closest partner of x (with a clear union when `clear`), or none.
    std::optional<Entry> closest(int32_t x, bool clear) {
        const Box& b = g_.boxes[size_t(x)];
        double w = b.width(), h = b.height();
        if (clear) {
            // An element that x itself overlaps lies in the union of x with any partner: two
            // of them leave x no clear pair, one leaves only the pair with it.
            int32_t other = -1;
            int n = plane_->count_other(b, x, 2, other);
            if (n >= 2) return std::nullopt;
            if (n == 1) {
                if (blocked(x, other)) return std::nullopt;
                return Entry{key(x, other), x, other};
            }
        }
        double rx = std::max(w, 1e-6), ry = std::max(h, 1e-6);
        std::vector<std::pair<PairKey, int32_t>> cands;
        ++call_;
        for (;;) {
            Box q{b.x0 - rx, b.y0 - ry, b.x1 + rx, b.y1 + ry};
            cands.clear();
            plane_->index().query(q, [&](int32_t y) {
                if (y != x) cands.push_back({key(x, y), y});
                return false;
            });
            work_ += cands.size() + 1;
            std::sort(cands.begin(), cands.end(), [](const auto& p, const auto& r) { return p.first < r.first; });
            std::optional<Entry> best;
            for (const auto& [k, y] : cands) {
                if (clear) {
                    if (blocked_call_[size_t(y)] == call_) continue;
                    if (blocked(x, y)) {
                        blocked_call_[size_t(y)] = call_;
                        continue;
                    }
                }
                best = Entry{k, x, y};
                break;
            }
            bool whole = q.x0 <= extent_.x0 && q.y0 <= extent_.y0 && q.x1 >= extent_.x1 && q.y1 >= extent_.y1;
            if (best) {
                // Every partner closer than the best lies within these gaps of x.
                double d = std::max(best->key.d, 0.0);
                d += 1e-9 * (d + w * h) + 1e-9;
                double nx = d / std::max(h, 1e-300), ny = d / std::max(w, 1e-300);
                if ((nx <= rx && ny <= ry) || whole || out_of_budget()) return best;
                const double wider_x = std::max(rx, nx), wider_y = std::max(ry, ny);
                // Gaps that are not numbers (boxes at infinity) widen nothing: no wider search
                // would find a closer partner.
                if (!(wider_x > rx) && !(wider_y > ry)) return best;
                rx = wider_x;
                ry = wider_y;
                continue;
            }
            if (whole || out_of_budget()) return std::nullopt;
            // A search of infinite reach has seen all the index can give.
            if (std::isinf(rx) && std::isinf(ry)) return std::nullopt;
            rx *= 4;
            ry *= 4;
            // Past the extent, one more round covers everything.
            if (b.x0 - rx < extent_.x0 && b.x1 + rx > extent_.x1 && b.y0 - ry < extent_.y0 && b.y1 + ry > extent_.y1) {
                rx = std::max(rx, extent_.x1 - extent_.x0);
                ry = std::max(ry, extent_.y1 - extent_.y0);
            }
            if (!std::isfinite(rx) || !std::isfinite(ry)) {
                rx = ry = kInf;
            }
        }
    }

    void push_clear(int32_t x) {
        if (auto e = closest(x, true)) clear_.push(*e);
    }
    void push_any(int32_t x) {
        if (auto e = closest(x, false)) any_.push(*e);
    }

    // The pair as pdfminer queued it: the group's members keep that order.
    void merge(int32_t a, int32_t b) {
        Box gb = g_.boxes[size_t(a)];
        grow(gb, g_.boxes[size_t(b)]);
        auto gid = int32_t(g_.boxes.size());
        g_.boxes.push_back(gb);
        g_.children.push_back({a, b});
        plane_->remove(a);
        plane_->remove(b);
        live_[size_t(a)] = live_[size_t(b)] = false;
        plane_->add(gid);
        live_[size_t(gid)] = true;
        --live_count_;
        push_clear(gid);
        if (any_started_) push_any(gid);
    }

    Grouping& g_;
    size_t n_;
    std::optional<Plane> plane_;
    Box extent_ = inverted_box();
    std::vector<bool> live_;
    size_t live_count_ = 0;
    Queue clear_, any_;
    bool any_started_ = false;
    std::vector<uint32_t> blocked_call_;
    uint32_t call_ = 0;
    uint64_t work_ = 0, budget_ = 0;

public:
    bool out_of_budget() const { return work_ + plane_->index().visits() > budget_; }
};

// Grouping work allowed per page, in objects and cells looked at: a few seconds at most, and many
// times what the densest pages of text need (a page of 90,000 single letters, each its own box,
// takes 45 million).
uint64_t grouping_budget(size_t boxes) { return 30'000'000 + 1000 * uint64_t(boxes); }

}  // namespace

Box PageLayout::char_box(const pdf::Char& c) const {
    const pdf::Rect& q = c.miner_box;
    return {q.x0, q.y0, q.x1, q.y1};
}

const std::string& PageLayout::fontname(const pdf::Char& c) const {
    static const std::string none;
    const pdf::Font* f = page->font(c);
    return f ? f->name : none;
}

void PageLayout::append_line_text(const TextLine& l, std::string& out) const {
    out += text(l);
    out += '\n';
}

std::string PageLayout::line_text(const TextLine& l) const {
    std::string s;
    append_line_text(l, s);
    return s;
}

std::string PageLayout::box_text(const TextBox& b) const {
    std::string s;
    for (int32_t li : b.lines) append_line_text(lines[size_t(li)], s);
    return s;
}

std::vector<int> group_order(const std::vector<Box>& boxes, const Box& page_box, double flow, int page_number) {
    std::vector<int> index(boxes.size(), -1);
    if (boxes.empty()) return index;
    Grouping g;
    g.boxes = boxes;
    g.children.assign(boxes.size(), {-1, -1});
    size_t nboxes = boxes.size();
    BoxGrouper grouper(g, page_box, nboxes);
    std::vector<int32_t> tops = grouper.run(grouping_budget(nboxes));
    if (grouper.out_of_budget())
        log::warning(kLogger, "page " + std::to_string(page_number + 1) + ": " + std::to_string(nboxes) +
                                  " text boxes are too many to group; the rest are read in order of position");
    auto before = [&](int32_t a, int32_t b) {
        const Box &p = g.boxes[size_t(a)], &q = g.boxes[size_t(b)];
        return (1 - flow) * p.x0 - (1 + flow) * (p.y0 + p.y1) < (1 - flow) * q.x0 - (1 + flow) * (q.y0 + q.y1);
    };
    if (tops.size() > 1) std::stable_sort(tops.begin(), tops.end(), before);
    // Each group orders its two members from top-left to bottom-right, then indexes go depth
    // first (with a stack: chains of groups can be as deep as the page has boxes).
    int next = 0;
    std::vector<int32_t> stack(tops.rbegin(), tops.rend());
    while (!stack.empty()) {
        int32_t e = stack.back();
        stack.pop_back();
        if (size_t(e) < nboxes) {
            index[size_t(e)] = next++;
            continue;
        }
        std::array<int32_t, 2> kids = g.children[size_t(e)];
        if (before(kids[1], kids[0])) std::swap(kids[0], kids[1]);
        stack.push_back(kids[1]);
        stack.push_back(kids[0]);
    }
    return index;
}

PageLayout analyze(const pdf::Page& page, const LAParams& params) {
    PageLayout out;
    analyze(page, out, params);
    return out;
}

void LineGrouper::start(PageLayout& into, const LAParams& params, bool words) {
    out_ = &into;
    params_ = params;
    words_ = words;
    started_ = has_prev_ = line_open_ = false;
    into.lines.clear();
    into.lines_text.clear();
    into.line_styles.clear();
    into.with_words = words;
    into.words_regular = true;
    into.words_text.clear();
    into.words.clear();
    into.word_styles.clear();
}

void LineGrouper::add(const pdf::Page& page, const pdf::Char& c, std::string_view text, int64_t index) {
    static const std::string no_font;
    if (c.in_form()) return;  // text inside forms is not analysed
    if (!started_) {
        started_ = true;
        page_number_ = page.number;
        height_ = host::round_half_even(page.bottom_up_bbox().height());
    }
    Glyph& prev = glyphs_[prev_];
    Glyph& next = glyphs_[prev_ ^ 1];
    next.box = {c.miner_box.x0, c.miner_box.y0, c.miner_box.x1, c.miner_box.y1};
    next.text.assign(text);
    next.raw_size = c.size();
    next.size_ok = rounds(next.raw_size, next.size);
    const pdf::Font* f = page.font(c);
    next.font = f ? &f->name : &no_font;
    next.index = index >= 0 && index <= std::numeric_limits<int32_t>::max() ? int32_t(index) : -1;
    prev_ ^= 1;  // the character just made is the one before the next
    if (!has_prev_) {
        has_prev_ = true;
        return;
    }
    const Box &a = prev.box, &b = next.box;
    bool halign = is_voverlap(a, b) && std::min(a.height(), b.height()) * params_.line_overlap < voverlap(a, b) &&
                  hdistance(a, b) < std::max(a.width(), b.width()) * params_.char_margin;
    if (halign && line_open_) {
        append(next);
    } else if (line_open_) {
        close_line();
    } else if (halign) {
        open_line();
        append(prev);
        append(next);
    } else {
        open_line();
        append(prev);
        close_line();
    }
}

void LineGrouper::finish() {
    if (!has_prev_) return;
    if (!line_open_) {
        open_line();
        append(glyphs_[prev_]);
    }
    close_line();
    has_prev_ = false;
}

void LineGrouper::open_line() {
    line_ = TextLine{};
    line_.box = inverted_box();
    line_.text_at = offset(out_->lines_text.size(), page_number_);
    line_.words_at = offset(out_->words.size(), page_number_);
    last_x1_ = kInf;
    any_ = false;
    all_white_ = true;
    styles_.clear();
    last_style_ = 0;
    word_open_ = false;
    line_open_ = true;
}

void LineGrouper::append(const Glyph& g) {
    bool space = false;
    if (params_.word_margin != 0) {
        double margin = params_.word_margin * std::max(g.box.width(), g.box.height());
        space = last_x1_ < g.box.x0 - margin;
    }
    last_x1_ = g.box.x1;
    if (g.index >= 0) {
        if (space) line_.spaces.push_back(g.index);
        if (line_.last < line_.first) line_.first = g.index;
        line_.last = g.index;
    }
    grow(line_.box, g.box);
    if (space) out_->lines_text += ' ';
    out_->lines_text += g.text;
    if (g.size_ok) {
        count_style(styles_, last_style_, g.size, g.font);
    } else if (!line_.has_bad_size) {
        line_.has_bad_size = true;
        line_.bad_size = g.raw_size;
    }
    if (space) any_ = true;
    if (!g.text.empty() && all_white_) {
        any_ = true;
        all_white_ = host::is_space_text(g.text);
    }
    if (words_) cut_word(g, space);
}

void LineGrouper::close_line() {
    if (words_) close_word();
    line_.text_size = offset(out_->lines_text.size() - line_.text_at, page_number_);
    line_.styles_at = offset(out_->line_styles.size(), page_number_);
    line_.styles_size = uint32_t(styles_.size());
    out_->line_styles.insert(out_->line_styles.end(), styles_.begin(), styles_.end());
    line_.words_size = offset(out_->words.size() - line_.words_at, page_number_);
    line_.blank = box_empty(line_.box) || (any_ && all_white_);
    out_->lines.push_back(std::move(line_));
    line_open_ = false;
}

// The word loader's cut: white space ends a word, and so does a space the analyser put in.
void LineGrouper::cut_word(const Glyph& g, bool space) {
    if (!regular_text(g.text)) out_->words_regular = false;
    if (host::is_space_text(g.text)) {
        close_word();
        return;
    }
    if (space) close_word();
    int64_t l = 0, r = 0, bt = 0, tp = 0;
    const double raw[5] = {g.box.x0, g.box.x1, std::abs(double(height_) - g.box.y0), std::abs(double(height_) - g.box.y1),
                           g.raw_size};
    int64_t* rounded[4] = {&l, &r, &bt, &tp};
    for (int k = 0; k < 5; ++k) {
        int64_t ignored = 0;
        if (k < 4 ? rounds(raw[k], *rounded[k]) : (g.size_ok || rounds(raw[k], ignored))) continue;
        if (!line_.has_bad_word) {
            line_.has_bad_word = true;
            line_.bad_word = raw[k];
        }
        return;
    }
    if (!word_open_) {
        word_open_ = true;
        word_ = LineWord{};
        word_.text_at = offset(out_->words_text.size(), page_number_);
        word_.left = l, word_.right = r, word_.bottom = bt, word_.top = tp;
        word_styles_.clear();
        last_word_style_ = 0;
    } else {
        word_.left = std::min(l, word_.left);
        word_.right = std::max(r, word_.right);
        word_.bottom = std::max(bt, word_.bottom);
        word_.top = std::min(tp, word_.top);
    }
    out_->words_text += g.text;
    count_style(word_styles_, last_word_style_, g.size, g.font);
}

void LineGrouper::close_word() {
    if (!word_open_) return;
    word_open_ = false;
    word_.text_size = offset(out_->words_text.size() - word_.text_at, page_number_);
    if (word_.text_size == 0) return;
    word_.styles_at = offset(out_->word_styles.size(), page_number_);
    word_.styles_size = uint32_t(word_styles_.size());
    out_->word_styles.insert(out_->word_styles.end(), word_styles_.begin(), word_styles_.end());
    out_->words.push_back(word_);
}

void analyze(const pdf::Page& page, PageLayout& out, const LAParams& params) {
    LineGrouper lines;
    lines.start(out, params);
    for (size_t i = 0; i < page.chars.size(); ++i) lines.add(page, page.chars[i], page.text(page.chars[i]), int64_t(i));
    lines.finish();
    arrange(page, out, params);
}

void arrange(const pdf::Page& page, PageLayout& out, const LAParams& params) {
    out.boxes.clear();
    out.items.clear();
    pdf::Rect pb = page.bottom_up_bbox();
    out.bbox = {pb.x0, pb.y0, pb.x1, pb.y1};
    out.page = &page;
    out.to_layout = page.to_bottom_up();
    const pdf::Matrix& m = out.to_layout;
    auto to_box = [&](const pdf::Rect& r) {
        pdf::Rect q = m.map_rect(r);
        return Box{q.x0, q.y0, q.x1, q.y1};
    };

    std::vector<int32_t> full, empties;
    for (size_t i = 0; i < out.lines.size(); ++i) (out.lines[i].blank ? empties : full).push_back(int32_t(i));

    // Lines into boxes. pdfminer gives each line a new box holding the line, its neighbours and
    // the boxes of those neighbours, repeatedly; the boxes here are linked lists spliced into one
    // another (duplicates dropped at the end, which keeps the first sight of each line) and a
    // line finds its current box through the chain of boxes it went into.
    if (!full.empty()) {
        std::vector<Box> line_boxes(out.lines.size());
        Box extent = out.bbox;
        for (size_t i = 0; i < out.lines.size(); ++i) {
            line_boxes[i] = out.lines[i].box;
            grow(extent, line_boxes[i]);
        }
        Plane plane(out.bbox, extent, &line_boxes);
        for (int32_t li : full) plane.add(li);
        struct Node {
            int32_t line, next;
        };
        struct Chain {
            int32_t head, tail, parent;
        };
        std::vector<Node> nodes;
        std::vector<Chain> chains;
        std::vector<int32_t> chain_of(out.lines.size(), -1);
        auto root = [&](int32_t c) {
            int32_t r = c;
            while (chains[size_t(r)].parent != r) r = chains[size_t(r)].parent;
            while (chains[size_t(c)].parent != r) {
                int32_t up = chains[size_t(c)].parent;
                chains[size_t(c)].parent = r;
                c = up;
            }
            return r;
        };
        auto append = [&](int32_t c, int32_t line) {
            nodes.push_back({line, -1});
            auto at = int32_t(nodes.size() - 1);
            Chain& ch = chains[size_t(c)];
            if (ch.tail >= 0) nodes[size_t(ch.tail)].next = at;
            else ch.head = at;
            ch.tail = at;
        };
        std::vector<int32_t> found;
        for (int32_t li : full) {
            const Box& lb = line_boxes[size_t(li)];
            double d = params.line_margin * lb.height();
            auto c = int32_t(chains.size());
            chains.push_back({-1, -1, c});
            append(c, li);
            std::vector<int32_t> own;  // lines not yet in a box
            plane.find({lb.x0, lb.y0 - d, lb.x1, lb.y1 + d}, found);
            for (int32_t o : found) {
                const Box& ob = line_boxes[size_t(o)];
                bool same_height = std::abs(ob.height() - lb.height()) <= d;
                bool aligned = std::abs(ob.x0 - lb.x0) <= d || std::abs(ob.x1 - lb.x1) <= d ||
                               std::abs((ob.x0 + ob.x1) / 2 - (lb.x0 + lb.x1) / 2) <= d;
                if (!same_height || !aligned) continue;
                append(c, o);
                if (chain_of[size_t(o)] < 0) {
                    own.push_back(o);
                    continue;
                }
                int32_t old = root(chain_of[size_t(o)]);
                if (old == c) continue;
                // The old box's lines follow, then belong to this box.
                Chain& oc = chains[size_t(old)];
                Chain& nc = chains[size_t(c)];
                if (oc.head >= 0) {
                    nodes[size_t(nc.tail)].next = oc.head;
                    nc.tail = oc.tail;
                }
                oc.head = oc.tail = -1;
                oc.parent = c;
            }
            chain_of[size_t(li)] = c;
            for (int32_t o : own) chain_of[size_t(o)] = c;
        }
        std::vector<bool> done(chains.size(), false);
        std::vector<uint32_t> seen(out.lines.size(), 0);
        uint32_t stamp = 0;
        for (int32_t li : full) {
            int32_t c = root(chain_of[size_t(li)]);
            if (done[size_t(c)]) continue;
            done[size_t(c)] = true;
            TextBox tb;
            tb.box = inverted_box();
            ++stamp;
            for (int32_t at = chains[size_t(c)].head; at >= 0; at = nodes[size_t(at)].next) {
                int32_t x = nodes[size_t(at)].line;
                if (seen[size_t(x)] == stamp) continue;
                seen[size_t(x)] = stamp;
                tb.lines.push_back(x);
                grow(tb.box, line_boxes[size_t(x)]);
            }
            if (box_empty(tb.box)) continue;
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
            std::vector<Box> boxes;
            boxes.reserve(out.boxes.size());
            for (const TextBox& b : out.boxes) boxes.push_back(b.box);
            std::vector<int> order = group_order(boxes, out.bbox, *params.boxes_flow, page.number);
            for (size_t i = 0; i < order.size(); ++i) out.boxes[i].index = order[i];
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
