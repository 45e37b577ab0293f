#include "parser/document/pdf_parser.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>

#include "host/host_rules.h"
#include "model/metadata_keys.h"

namespace orvant::parser::pdf {

namespace {

namespace st = structure;

// Two values compared and hashed as the host would, held by address: the values live in the
// elements' metadata (or are constants), which the passes never change.
struct PairKey {
    const Value* a;
    const Value* b;
    bool operator==(const PairKey& o) const { return *a == *o.a && *b == *o.b; }
};
struct PairKeyHash {
    size_t operator()(const PairKey& k) const { return hash_mix(k.a->hash(), k.b->hash()); }
};
struct ValueHash {
    size_t operator()(const Value& v) const { return v.hash(); }
};

const Value kNone;
const Value kEmptyString{std::string()};
const Value kZero{0};
const Value kMinusOne{-1};
const Value kOne{1};

const Value& meta_or(const Element& e, keys::KeyId key, const Value& fallback) {
    const Value* v = e.meta(key);
    return v ? *v : fallback;
}

// (bottom, top) of the element's coordinate box; a missing or short box fails like indexing it.
PairKey vertical_position(const Element& e) {
    const Value* c = e.meta(keys::id(keys::coordinates));
    if (!c) throw std::out_of_range("list index out of range");
    if (!c->is_sequence())
        throw TypeError(std::string("'") + c->type_name() + "' object is not subscriptable");
    const auto& items = c->items();
    if (items.size() < 4) throw std::out_of_range("list index out of range");
    return {&items[2], &items[3]};
}

double box_top(const Element& e) { return number_of(*vertical_position(e).b, "coordinate box top"); }

PairKey font_style_key(const Element& e) {
    return {&meta_or(e, keys::id(keys::font_family), kEmptyString), &meta_or(e, keys::id(keys::font_size), kZero)};
}

bool family_has_bold(const Value& family) {
    if (!family.is_str())
        throw TypeError(std::string("argument of type '") + family.type_name() + "' is not iterable");
    return family.as_str().find("Bold") != std::string::npos;
}

// Page height of the document: the layout height of the first element that carries one.
std::optional<double> document_page_height(const std::vector<Element>& elements) {
    for (const auto& e : elements) {
        const Value* h = e.meta(keys::id(keys::layout_height));
        if (h && !h->is_none()) return number_of(*h, "layout_height");
    }
    return std::nullopt;
}

// Each element's pair (font style or box position) as a small id: equal pairs (host equality)
// share one id, ids numbered in order of first appearance. The passes then count and look up by id
// instead of hashing the pair again in every pass.
struct PairIds {
    std::vector<uint32_t> of;   // per element
    std::vector<PairKey> keys;  // per id
};

template <class KeyOf>
PairIds pair_ids(const std::vector<Element>& elements, KeyOf key_of) {
    PairIds ids;
    ids.of.reserve(elements.size());
    std::unordered_map<PairKey, uint32_t, PairKeyHash> seen;
    for (const auto& e : elements) {
        PairKey k = key_of(e);
        auto [it, fresh] = seen.try_emplace(k, static_cast<uint32_t>(ids.keys.size()));
        if (fresh) ids.keys.push_back(k);
        ids.of.push_back(it->second);
    }
    return ids;
}

PairIds style_ids(const std::vector<Element>& elements) { return pair_ids(elements, font_style_key); }
// Fails on the first element without a full box, as reading the boxes in order does.
PairIds position_ids(const std::vector<Element>& elements) { return pair_ids(elements, vertical_position); }

// Positions and their page counts; `order` gives the position id of each count.
struct PageCounts {
    std::vector<PositionCount> counts;
    std::vector<uint32_t> order;
};

PageCounts page_counts(const std::vector<Element>& elements, const PairIds& positions) {
    PageCounts out;
    std::vector<int64_t> count(positions.keys.size(), 0);
    std::vector<size_t> last_run(positions.keys.size(), SIZE_MAX);  // the run that last held the id
    std::vector<uint32_t> run;
    size_t run_number = 0;
    Value current_page{0};
    auto flush = [&] {
        for (uint32_t id : run) {
            if (count[id]++ == 0) out.order.push_back(id);
        }
        run.clear();
        ++run_number;
    };
    for (size_t i = 0; i < elements.size(); ++i) {
        const Value& page = meta_or(elements[i], keys::id(keys::page_number), kMinusOne);
        if (page != current_page) {
            flush();
            current_page = page;
        }
        const uint32_t id = positions.of[i];
        if (last_run[id] != run_number) {
            last_run[id] = run_number;
            run.push_back(id);
        }
    }
    flush();
    out.counts.reserve(out.order.size());
    for (uint32_t id : out.order) out.counts.push_back({*positions.keys[id].a, *positions.keys[id].b, count[id]});
    return out;
}

// Character totals of the uncategorized elements' styles, in order of first appearance.
std::vector<std::pair<uint32_t, int64_t>> style_totals(const std::vector<Element>& elements, const PairIds& styles) {
    std::vector<int64_t> at(styles.keys.size(), -1);
    std::vector<std::pair<uint32_t, int64_t>> out;
    for (size_t i = 0; i < elements.size(); ++i) {
        const Element& e = elements[i];
        if (!e.is(st::uncategorized_text)) continue;
        const uint32_t id = styles.of[i];
        if (at[id] < 0) {
            at[id] = static_cast<int64_t>(out.size());
            out.push_back({id, 0});
        }
        out[static_cast<size_t>(at[id])].second += static_cast<int64_t>(host::length(e.text));
    }
    return out;
}

void mark_header_footer(std::vector<Element>& elements, const PairIds& positions, const PageCounts& counts,
                        const Value& tolerance) {
    if (elements.empty()) return;
    const Value& last_page = meta_or(elements.back(), keys::id(keys::page_number), kOne);
    const double total_page = number_of(last_page, "page_number");
    const double min_frequency = std::max(2.0, std::ceil(total_page / 2.0));
    // Without any element that knows its page height, nothing is a footer by position.
    const std::optional<double> page_height = document_page_height(elements);

    const std::vector<PositionCount> with_tolerance = frequency_with_tolerance(counts.counts, tolerance);
    std::vector<int64_t> tolerant(positions.keys.size(), 0);
    for (size_t j = 0; j < with_tolerance.size(); ++j) tolerant[counts.order[j]] = with_tolerance[j].count;

    for (size_t i = 0; i < elements.size(); ++i) {
        Element& e = elements[i];
        if (!e.is(st::uncategorized_text)) continue;
        const uint32_t id = positions.of[i];
        if (static_cast<double>(tolerant[id]) < min_frequency) continue;
        const PairKey& pos = positions.keys[id];
        if (number_of(*pos.a, "coordinate box bottom") < HEADER_THRESHOLD_POSITION)
            e.structure = st::header;
        else if (page_height && number_of(*pos.b, "coordinate box top") > *page_height - FOOTER_THRESHOLD_POSITION)
            e.structure = st::footer;
    }
}

// Category of each style id met among the uncategorized elements (empty: not met).
std::vector<std::string> style_categories(const std::vector<Element>& elements, const PairIds& styles,
                                          const FontStyle& paragraph_style, std::vector<uint32_t>* order) {
    std::vector<std::string> category(styles.keys.size());
    const PairKey body{&paragraph_style.family, &paragraph_style.size};
    const double paragraph_size = number_of(paragraph_style.size, "font_size");
    int heading_index = 0;
    for (size_t i = 0; i < elements.size(); ++i) {
        if (!elements[i].is(st::uncategorized_text)) continue;
        const uint32_t id = styles.of[i];
        if (!category[id].empty()) continue;
        const PairKey& style = styles.keys[id];
        // The body text's own style is never a title or heading, whatever its family says.
        bool candidate = false;
        if (!(style == body)) {
            const double size = number_of(*style.b, "font_size");
            candidate = size > paragraph_size || (family_has_bold(*style.a) && size >= paragraph_size - 2);
        }
        if (candidate && heading_index <= st::max_heading_level) {
            category[id] = std::string(heading_index == 0 ? st::title : st::heading[heading_index]);
            ++heading_index;
        } else {
            category[id] = std::string(st::paragraph);
        }
        if (order) order->push_back(id);
    }
    return category;
}

}  // namespace

void set_null_style_elements_as_paragraph(std::vector<Element>& elements) {
    for (auto& e : elements) {
        if (!e.is(st::uncategorized_text)) continue;
        const Value& family = meta_or(e, keys::id(keys::font_family), kNone);
        const Value& size = meta_or(e, keys::id(keys::font_size), kNone);
        if (family.is_none() && size.is_none()) e.structure = st::paragraph;
    }
}

std::vector<PositionCount> y_coordinate_page_frequency(const std::vector<Element>& elements) {
    return page_counts(elements, position_ids(elements)).counts;
}

std::vector<std::pair<FontStyle, int64_t>> font_style_frequency(const std::vector<Element>& elements) {
    const PairIds styles = style_ids(elements);
    std::vector<std::pair<FontStyle, int64_t>> out;
    for (const auto& [id, n] : style_totals(elements, styles))
        out.push_back({FontStyle{*styles.keys[id].a, *styles.keys[id].b}, n});
    return out;
}

std::vector<PositionCount> frequency_with_tolerance(const std::vector<PositionCount>& counts, const Value& tolerance) {
    std::vector<PositionCount> out = counts;
    if (counts.size() < 2) return out;
    const double tol = number_of(tolerance, "header_footer_tolerance");
    struct Num {
        double bottom, top;
        size_t at;
    };
    std::vector<Num> nums;
    nums.reserve(counts.size());
    for (size_t i = 0; i < counts.size(); ++i)
        nums.push_back({number_of(counts[i].bottom, "coordinate box bottom"),
                        number_of(counts[i].top, "coordinate box top"), i});
    if (!(tol >= 0)) return out;
    // Every position against every other near one: sweep the positions in order of their bottoms so
    // that only those within the tolerance are compared.
    std::sort(nums.begin(), nums.end(), [](const Num& x, const Num& y) { return x.bottom < y.bottom; });
    for (size_t i = 0; i < nums.size(); ++i) {
        for (size_t j = i + 1; j < nums.size() && nums[j].bottom - nums[i].bottom <= tol; ++j) {
            if (std::fabs(nums[j].top - nums[i].top) > tol) continue;
            const auto& p = counts[nums[i].at];
            const auto& q = counts[nums[j].at];
            if (p.bottom == q.bottom && p.top == q.top) continue;
            out[nums[i].at].count += q.count;
            out[nums[j].at].count += p.count;
        }
    }
    return out;
}

void define_header_footer(std::vector<Element>& elements, const std::vector<PositionCount>& counts,
                          const Value& tolerance) {
    // `counts` is what y_coordinate_page_frequency gave for these elements: give each its id.
    const PairIds positions = position_ids(elements);
    PageCounts given;
    given.counts = counts;
    std::unordered_map<PairKey, uint32_t, PairKeyHash> id_of;
    for (uint32_t id = 0; id < positions.keys.size(); ++id) id_of.emplace(positions.keys[id], id);
    std::vector<PositionCount> known;
    for (const auto& c : counts) {
        auto it = id_of.find({&c.bottom, &c.top});
        if (it == id_of.end()) continue;
        known.push_back(c);
        given.order.push_back(it->second);
    }
    given.counts = std::move(known);
    mark_header_footer(elements, positions, given, tolerance);
}

namespace {

bool is_footnote_candidate(const Element& e, double paragraph_size, std::optional<double> page_height) {
    const Value& family = meta_or(e, keys::id(keys::font_family), kEmptyString);
    const Value& size = meta_or(e, keys::id(keys::font_size), kZero);
    const double top = box_top(e);
    const Value* own_height = e.meta(keys::id(keys::layout_height));
    if (family_has_bold(family)) return false;
    if (!(number_of(size, "font_size") < paragraph_size)) return false;
    std::optional<double> height = page_height;
    if (own_height && !own_height->is_none()) height = number_of(*own_height, "layout_height");
    // An element with no known page height is not placed in the footnote band.
    if (!height) return false;
    return top > *height * FOOTNOTE_POSITION_RATIO;
}

}  // namespace

void define_footnotes(std::vector<Element>& elements, const FontStyle& paragraph_style) {
    const double paragraph_size = number_of(paragraph_style.size, "font_size");
    const std::optional<double> page_height = document_page_height(elements);
    // Per page number, the page's remaining uncategorized elements (a later run of a page replaces
    // an earlier one).
    std::unordered_map<Value, std::vector<size_t>, ValueHash> remaining_by_page;
    std::vector<size_t> run;
    Value current_page{1};
    for (size_t i = 0; i < elements.size(); ++i) {
        Element& e = elements[i];
        const Value& page = meta_or(e, keys::id(keys::page_number), kMinusOne);
        if (page != current_page) {
            remaining_by_page[current_page] = std::move(run);
            run.clear();
            current_page = page;
        }
        if (!e.is(st::uncategorized_text)) continue;
        if (is_footnote_candidate(e, paragraph_size, page_height))
            e.structure = st::footnote;
        else
            run.push_back(i);
    }
    remaining_by_page[current_page] = std::move(run);

    for (auto& e : elements) {
        if (!e.is(st::footnote)) continue;
        const double top = box_top(e);
        auto it = remaining_by_page.find(meta_or(e, keys::id(keys::page_number), kMinusOne));
        if (it == remaining_by_page.end()) continue;
        for (size_t j : it->second) {
            if (number_of(*vertical_position(elements[j]).a, "coordinate box bottom") > top) {
                e.structure = st::uncategorized_text;
                break;
            }
        }
    }
}

std::vector<std::pair<FontStyle, std::string>> font_style_categories(const std::vector<Element>& elements,
                                                                     const FontStyle& paragraph_style) {
    const PairIds styles = style_ids(elements);
    std::vector<uint32_t> order;
    const std::vector<std::string> category = style_categories(elements, styles, paragraph_style, &order);
    std::vector<std::pair<FontStyle, std::string>> out;
    out.reserve(order.size());
    for (uint32_t id : order) out.push_back({FontStyle{*styles.keys[id].a, *styles.keys[id].b}, category[id]});
    return out;
}

void apply_roles(std::vector<Element>& elements) {
    static const std::pair<std::string_view, std::string_view> role_to_structure[] = {
        {"title", st::title},         {"sectionHeading", st::heading[1]}, {"footnote", st::footnote},
        {"pageHeader", st::header},   {"pageFooter", st::footer},         {"pageNumber", st::footer},
    };
    for (auto& e : elements) {
        const Value* role = e.meta(keys::id(keys::role));
        if (!role || !role->is_str()) {
            if (role && (role->is_list() || role->is_dict()))
                throw TypeError(std::string("unhashable type: '") + role->type_name() + "'");
            continue;
        }
        for (const auto& [r, s] : role_to_structure)
            if (role->as_str() == r) {
                e.structure = s;
                break;
            }
    }
}

void parse(std::vector<Element>& elements, const Value& header_footer_tolerance) {
    set_null_style_elements_as_paragraph(elements);
    const PairIds positions = position_ids(elements);
    const PageCounts counts = page_counts(elements, positions);
    const PairIds styles = style_ids(elements);
    const auto totals = style_totals(elements, styles);
    if (!totals.empty()) {
        mark_header_footer(elements, positions, counts, header_footer_tolerance);
        // The style with the most characters (the first met among equal totals) is the body text's.
        const auto* body = &totals.front();
        for (const auto& t : totals)
            if (t.second > body->second) body = &t;
        const FontStyle paragraph_style{*styles.keys[body->first].a, *styles.keys[body->first].b};
        define_footnotes(elements, paragraph_style);
        const std::vector<std::string> category = style_categories(elements, styles, paragraph_style, nullptr);
        for (size_t i = 0; i < elements.size(); ++i) {
            Element& e = elements[i];
            if (!e.is(st::uncategorized_text)) continue;
            const std::string& c = category[styles.of[i]];
            e.structure = c.empty() ? std::string(st::paragraph) : c;
        }
    }
    apply_roles(elements);
}

}  // namespace orvant::parser::pdf
