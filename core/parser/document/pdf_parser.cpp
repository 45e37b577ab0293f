#include "parser/document/pdf_parser.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <unordered_set>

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

// A map with host key equality that remembers the order in which keys first came.
template <class V>
class OrderedPairMap {
public:
    // The value under key, inserted with `init` when absent.
    V& at_or_insert(const PairKey& key, V init) {
        auto [it, fresh] = index_.try_emplace(key, items_.size());
        if (fresh) items_.emplace_back(key, std::move(init));
        return items_[it->second].second;
    }
    const V* find(const PairKey& key) const {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &items_[it->second].second;
    }
    const std::vector<std::pair<PairKey, V>>& items() const { return items_; }

private:
    std::vector<std::pair<PairKey, V>> items_;
    std::unordered_map<PairKey, size_t, PairKeyHash> index_;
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

std::vector<PositionCount> to_counts(const OrderedPairMap<int64_t>& m) {
    std::vector<PositionCount> out;
    out.reserve(m.items().size());
    for (const auto& [k, n] : m.items()) out.push_back({*k.a, *k.b, n});
    return out;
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
    OrderedPairMap<int64_t> counts;
    std::vector<PairKey> run;
    std::unordered_set<PairKey, PairKeyHash> in_run;
    Value current_page{0};
    auto flush = [&] {
        for (const auto& p : run) counts.at_or_insert(p, 0) += 1;
        run.clear();
        in_run.clear();
    };
    for (const auto& e : elements) {
        PairKey pos = vertical_position(e);
        const Value& page = meta_or(e, keys::id(keys::page_number), kMinusOne);
        if (page != current_page) {
            flush();
            current_page = page;
        }
        if (in_run.insert(pos).second) run.push_back(pos);
    }
    flush();
    return to_counts(counts);
}

std::vector<std::pair<FontStyle, int64_t>> font_style_frequency(const std::vector<Element>& elements) {
    OrderedPairMap<int64_t> totals;
    for (const auto& e : elements) {
        if (!e.is(st::uncategorized_text)) continue;
        totals.at_or_insert(font_style_key(e), 0) += static_cast<int64_t>(host::length(e.text));
    }
    std::vector<std::pair<FontStyle, int64_t>> out;
    out.reserve(totals.items().size());
    for (const auto& [k, n] : totals.items()) out.push_back({FontStyle{*k.a, *k.b}, n});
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
    if (elements.empty()) return;
    const Value& last_page = meta_or(elements.back(), keys::id(keys::page_number), kOne);
    const double total_page = number_of(last_page, "page_number");
    const double min_frequency = std::max(2.0, std::ceil(total_page / 2.0));
    // Without any element that knows its page height, nothing is a footer by position.
    const std::optional<double> page_height = document_page_height(elements);

    OrderedPairMap<int64_t> tolerant;
    const std::vector<PositionCount> with_tolerance = frequency_with_tolerance(counts, tolerance);
    for (const auto& c : with_tolerance) tolerant.at_or_insert({&c.bottom, &c.top}, c.count);

    for (auto& e : elements) {
        if (!e.is(st::uncategorized_text)) continue;
        PairKey pos = vertical_position(e);
        const int64_t* count = tolerant.find(pos);
        if (!count || static_cast<double>(*count) < min_frequency) continue;
        if (number_of(*pos.a, "coordinate box bottom") < HEADER_THRESHOLD_POSITION)
            e.structure = st::header;
        else if (page_height && number_of(*pos.b, "coordinate box top") > *page_height - FOOTER_THRESHOLD_POSITION)
            e.structure = st::footer;
    }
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
    OrderedPairMap<std::string> categories;
    const PairKey body{&paragraph_style.family, &paragraph_style.size};
    const double paragraph_size = number_of(paragraph_style.size, "font_size");
    int heading_index = 0;
    for (const auto& e : elements) {
        if (!e.is(st::uncategorized_text)) continue;
        PairKey style = font_style_key(e);
        if (categories.find(style)) continue;
        // The body text's own style is never a title or heading, whatever its family says.
        bool candidate = false;
        if (!(style == body)) {
            const double size = number_of(*style.b, "font_size");
            candidate = size > paragraph_size || (family_has_bold(*style.a) && size >= paragraph_size - 2);
        }
        if (candidate && heading_index <= st::max_heading_level) {
            categories.at_or_insert(style, std::string(heading_index == 0 ? st::title : st::heading[heading_index]));
            ++heading_index;
        } else {
            categories.at_or_insert(style, std::string(st::paragraph));
        }
    }
    std::vector<std::pair<FontStyle, std::string>> out;
    out.reserve(categories.items().size());
    for (const auto& [k, v] : categories.items()) out.push_back({FontStyle{*k.a, *k.b}, v});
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
    const auto counts = y_coordinate_page_frequency(elements);
    const auto totals = font_style_frequency(elements);
    if (!totals.empty()) {
        define_header_footer(elements, counts, header_footer_tolerance);
        // The style with the most characters (the first met among equal totals) is the body text's.
        const auto* body = &totals.front();
        for (const auto& t : totals)
            if (t.second > body->second) body = &t;
        const FontStyle paragraph_style = body->first;
        define_footnotes(elements, paragraph_style);
        OrderedPairMap<std::string> categories;
        const auto styles = font_style_categories(elements, paragraph_style);
        for (const auto& [style, category] : styles) categories.at_or_insert({&style.family, &style.size}, category);
        for (auto& e : elements) {
            if (!e.is(st::uncategorized_text)) continue;
            const std::string* category = categories.find(font_style_key(e));
            e.structure = category ? *category : std::string(st::paragraph);
        }
    }
    apply_roles(elements);
}

}  // namespace orvant::parser::pdf
