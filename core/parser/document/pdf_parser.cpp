#include "parser/document/pdf_parser.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "host/host_rules.h"
#include "utils/host_interrupt.h"

namespace orvant::parser::pdf {

namespace st = structure;

namespace {

// Role names a layout service records and the structure each stands for.
constexpr std::pair<std::string_view, Structure> role_to_structure[] = {
    {"title", Structure::title},          {"sectionHeading", Structure::heading_1},
    {"footnote", Structure::footnote},    {"pageHeader", Structure::header},
    {"pageFooter", Structure::footer},    {"pageNumber", Structure::footer},
};

constexpr uint8_t unhashable_role = UINT8_MAX;

const Value kEmptyString{std::string()};
const Value kZero{0};

}  // namespace

Structure structure_code(std::string_view s) {
    if (s == st::uncategorized_text) return Structure::uncategorized;
    if (s == st::footnote) return Structure::footnote;
    return Structure::kept;
}

std::string_view structure_name(Structure s) {
    switch (s) {
        case Structure::kept:
            break;
        case Structure::uncategorized:
            return st::uncategorized_text;
        case Structure::footnote:
            return st::footnote;
        case Structure::paragraph:
            return st::paragraph;
        case Structure::header:
            return st::header;
        case Structure::footer:
            return st::footer;
        case Structure::title:
            return st::title;
        default: {
            const int level = static_cast<int>(s) - static_cast<int>(Structure::heading_1) + 1;
            if (level >= 1 && level <= st::max_heading_level) return st::heading[level];
        }
    }
    throw std::logic_error("no structure name for this code");
}

double Facts::Number::get(const char* what) const {
    return ok ? n : number_of(*value, what);  // throws, naming `what`
}

uint32_t Facts::Ones::id(const Value& v) {
    if (last != none && values[last] == v) return last;
    auto it = ids.find(&v);
    if (it == ids.end()) {
        values.push_back(v);
        it = ids.emplace(&values.back(), static_cast<uint32_t>(values.size() - 1)).first;
    }
    return last = it->second;
}

uint32_t Facts::Pairs::id(const Value& a, const Value& b) {
    if (last != none && *of[last].a == a && *of[last].b == b) return last;
    auto it = ids.find(Pair{&a, &b});
    if (it == ids.end()) {
        values.push_back(a);
        const Value* pa = &values.back();
        values.push_back(b);
        of.push_back({pa, &values.back()});
        it = ids.emplace(of.back(), static_cast<uint32_t>(of.size() - 1)).first;
    }
    return last = it->second;
}

Facts::Facts(size_t expected) {
    items_.reserve(expected);
    page_zero_ = pages_.id(Value(0));
    page_one_ = pages_.id(Value(1));
    page_minus_one_ = pages_.id(Value(-1));
}

void Facts::box_of(const Value* c, const Value*& bottom, const Value*& top) {
    if (!c) throw std::out_of_range("list index out of range");
    if (!c->is_sequence()) throw TypeError(std::string("'") + c->type_name() + "' object is not subscriptable");
    const auto& items = c->items();
    if (items.size() < 4) throw std::out_of_range("list index out of range");
    bottom = &items[2];
    top = &items[3];
}

void Facts::add(const In& e) {
    Item it{};
    it.structure = e.structure;
    it.text_length = e.text_length;
    it.null_style = (!e.family || e.family->is_none()) && (!e.size || e.size->is_none());
    it.style = styles_.id(e.family ? *e.family : kEmptyString, e.size ? *e.size : kZero);
    const Value* bottom = e.bottom;
    const Value* top = e.top;
    if (!bottom || !top) {
        bottom = top = nullptr;
        if (!box_error_) {
            try {
                box_of(e.coordinates, bottom, top);
            } catch (...) {
                box_error_ = std::current_exception();
            }
        } else if (e.coordinates && e.coordinates->is_sequence() && e.coordinates->items().size() >= 4) {
            bottom = &e.coordinates->items()[2];
            top = &e.coordinates->items()[3];
        }
    }
    it.position = bottom ? positions_.id(*bottom, *top) : none;
    it.page = e.page ? pages_.id(*e.page) : page_minus_one_;
    last_page_ = e.page ? it.page : none;
    it.height = e.height && !e.height->is_none() ? heights_.id(*e.height) : none;
    if (first_height_ == none) first_height_ = it.height;
    it.role = 0;
    if (e.role && e.role->is_str()) {
        for (const auto& [name, s] : role_to_structure)
            if (e.role->as_str() == name) {
                it.role = static_cast<uint8_t>(s);
                break;
            }
    } else if (e.role && (e.role->is_list() || e.role->is_dict())) {
        it.role = unhashable_role;
        if (unhashable_role_.empty()) unhashable_role_ = e.role->type_name();
    }
    items_.push_back(it);
}

std::vector<Structure> Facts::run(const Value& tolerance) const {
    const size_t n = items_.size();
    std::vector<Structure> out(n);
    for (size_t i = 0; i < n; ++i) {
        out[i] = items_[i].structure;
        // Without any font style, an element is a paragraph and no other rule judges it.
        if (out[i] == Structure::uncategorized && items_[i].null_style) out[i] = Structure::paragraph;
    }
    if (box_error_) std::rethrow_exception(box_error_);

    // Each id's values read as numbers once.
    // A host object (a float subclass, numpy's numbers) is read as float() reads it; one that has
    // no such reading, or whose reading fails (an int past the double range too), names its fault
    // when its number is needed.
    auto numbers = [](const Value* v) {
        try {
            if (std::optional<double> d = host::as_real(*v)) return Number{v, *d, true};
        } catch (const std::exception&) {
            rethrow_if_host_interrupt();
        }
        return Number{v, 0.0, false};
    };
    std::vector<Number> bottoms, tops;
    bottoms.reserve(positions_.of.size());
    tops.reserve(positions_.of.size());
    for (const Pair& p : positions_.of) {
        bottoms.push_back(numbers(p.a));
        tops.push_back(numbers(p.b));
    }

    // Pages each position occurs on: a page's run of elements counts a position once; a page that
    // returns after another starts a new run. `order`: position ids in order of first count.
    const size_t positions = positions_.of.size();
    std::vector<int64_t> count(positions, 0);
    std::vector<uint32_t> order;
    {
        std::vector<size_t> last_run(positions, SIZE_MAX);
        std::vector<uint32_t> run;
        size_t run_number = 0;
        uint32_t current = page_zero_;
        auto flush = [&] {
            for (uint32_t id : run)
                if (count[id]++ == 0) order.push_back(id);
            run.clear();
            ++run_number;
        };
        for (const Item& it : items_) {
            // Ids are equal exactly when the pages are (a page unequal to itself has an id of its own).
            if (it.page != current) {
                flush();
                current = it.page;
            }
            if (last_run[it.position] != run_number) {
                last_run[it.position] = run_number;
                run.push_back(it.position);
            }
        }
        flush();
    }

    // Characters of the uncategorized elements' styles, in order of first appearance.
    std::vector<std::pair<uint32_t, int64_t>> totals;
    {
        std::vector<int64_t> at(styles_.of.size(), -1);
        for (size_t i = 0; i < n; ++i) {
            if (out[i] != Structure::uncategorized) continue;
            const uint32_t id = items_[i].style;
            if (at[id] < 0) {
                at[id] = static_cast<int64_t>(totals.size());
                totals.push_back({id, 0});
            }
            totals[static_cast<size_t>(at[id])].second += static_cast<int64_t>(items_[i].text_length);
        }
    }

    if (!totals.empty()) {
        std::vector<Number> sizes;
        std::vector<uint8_t> bold;  // 0 no, 1 yes, 2 the family is not a str
        sizes.reserve(styles_.of.size());
        bold.reserve(styles_.of.size());
        for (const Pair& p : styles_.of) {
            sizes.push_back(numbers(p.b));
            bold.push_back(!p.a->is_str() ? 2 : p.a->as_str().find("Bold") != std::string::npos);
        }
        auto has_bold = [&](uint32_t style) {
            if (bold[style] == 2)
                throw TypeError(std::string("argument of type '") + styles_.of[style].a->type_name() +
                                "' is not iterable");
            return bold[style] == 1;
        };

        // Running headers and footers: positions on at least half the pages (and two), in the top
        // band or the bottom band of the page.
        const Value& last_page = last_page_ == none ? Value(1) : pages_.values[last_page_];
        const double total_page = number_of(last_page, "page_number");
        const double min_frequency = std::max(2.0, std::ceil(total_page / 2.0));
        // The document's page height: the first that an element knows; without one, nothing is a
        // footer or a footnote by position unless it knows its own.
        std::optional<double> page_height;
        if (first_height_ != none) page_height = numbers(&heights_.values[first_height_]).get("layout_height");
        {
            std::vector<PositionCount> counts;
            counts.reserve(order.size());
            for (uint32_t id : order) counts.push_back({*positions_.of[id].a, *positions_.of[id].b, count[id]});
            const std::vector<PositionCount> with_tolerance = frequency_with_tolerance(counts, tolerance);
            for (size_t j = 0; j < with_tolerance.size(); ++j) count[order[j]] = with_tolerance[j].count;
        }
        for (size_t i = 0; i < n; ++i) {
            if (out[i] != Structure::uncategorized) continue;
            const uint32_t id = items_[i].position;
            if (static_cast<double>(count[id]) < min_frequency) continue;
            if (bottoms[id].get("coordinate box bottom") < HEADER_THRESHOLD_POSITION)
                out[i] = Structure::header;
            else if (page_height && tops[id].get("coordinate box top") > *page_height - FOOTER_THRESHOLD_POSITION)
                out[i] = Structure::footer;
        }

        // The style with the most characters (the first met among equal totals) is the body text's.
        const auto* most = &totals.front();
        for (const auto& t : totals)
            if (t.second > most->second) most = &t;
        const uint32_t body = most->first;
        const double body_size = sizes[body].get("font_size");

        // Footnotes: small, not bold, low on the page, and no remaining text of the page's last run
        // below them.
        std::vector<std::vector<uint32_t>> remaining(pages_.values.size());
        std::vector<uint8_t> has_remaining(pages_.values.size(), 0);
        {
            std::vector<uint32_t> run;
            uint32_t current = page_one_;
            auto footnote_candidate = [&](const Item& it) {
                const double top = tops[it.position].get("coordinate box top");
                if (has_bold(it.style)) return false;
                if (!(sizes[it.style].get("font_size") < body_size)) return false;
                std::optional<double> height = page_height;
                if (it.height != none) height = numbers(&heights_.values[it.height]).get("layout_height");
                if (!height) return false;
                return top > *height * FOOTNOTE_POSITION_RATIO;
            };
            for (size_t i = 0; i < n; ++i) {
                const Item& it = items_[i];
                if (it.page != current) {
                    remaining[current] = std::move(run);
                    has_remaining[current] = 1;
                    run.clear();
                    current = it.page;
                }
                if (out[i] != Structure::uncategorized) continue;
                if (footnote_candidate(it))
                    out[i] = Structure::footnote;
                else
                    run.push_back(static_cast<uint32_t>(i));
            }
            remaining[current] = std::move(run);
            has_remaining[current] = 1;
        }
        for (size_t i = 0; i < n; ++i) {
            if (out[i] != Structure::footnote) continue;
            const Item& it = items_[i];
            const double top = tops[it.position].get("coordinate box top");
            // A page number unequal to itself is never found again.
            if (!has_remaining[it.page] || !(pages_.values[it.page] == pages_.values[it.page])) continue;
            for (uint32_t j : remaining[it.page]) {
                if (bottoms[items_[j].position].get("coordinate box bottom") > top) {
                    out[i] = Structure::uncategorized;
                    break;
                }
            }
        }

        // Title and heading levels: styles larger than the body's (or bold and at most two points
        // smaller), in order of first appearance; the rest are paragraphs.
        std::vector<Structure> category(styles_.of.size(), Structure::kept);
        int heading_index = 0;
        const Pair& body_style = styles_.of[body];
        for (size_t i = 0; i < n; ++i) {
            if (out[i] != Structure::uncategorized) continue;
            const uint32_t id = items_[i].style;
            if (category[id] != Structure::kept) continue;
            // The body text's own style is never a title or heading, whatever its family says.
            bool candidate = false;
            if (!(styles_.of[id] == body_style)) {
                const double size = sizes[id].get("font_size");
                candidate = size > body_size || (has_bold(id) && size >= body_size - 2);
            }
            if (candidate && heading_index <= st::max_heading_level) {
                category[id] = heading_index == 0 ? Structure::title
                                                  : static_cast<Structure>(static_cast<int>(Structure::heading_1) +
                                                                           heading_index - 1);
                ++heading_index;
            } else {
                category[id] = Structure::paragraph;
            }
        }
        for (size_t i = 0; i < n; ++i)
            if (out[i] == Structure::uncategorized) out[i] = category[items_[i].style];
    }

    // The roles a layout service recorded override every other decision.
    for (size_t i = 0; i < n; ++i) {
        const uint8_t role = items_[i].role;
        if (role == 0) continue;
        if (role == unhashable_role) throw TypeError("unhashable type: '" + unhashable_role_ + "'");
        out[i] = static_cast<Structure>(role);
    }
    return out;
}

void parse(std::vector<Element>& elements, const Value& header_footer_tolerance) {
    Facts facts(elements.size());
    for (const Element& e : elements) {
        Facts::In in;
        in.structure = structure_code(e.structure);
        if (in.structure == Structure::uncategorized) in.text_length = host::length(e.text);
        in.family = e.meta(keys::id(keys::font_family));
        in.size = e.meta(keys::id(keys::font_size));
        in.coordinates = e.meta(keys::id(keys::coordinates));
        in.page = e.meta(keys::id(keys::page_number));
        in.height = e.meta(keys::id(keys::layout_height));
        in.role = e.meta(keys::id(keys::role));
        facts.add(in);
    }
    const std::vector<Structure> out = facts.run(header_footer_tolerance);
    for (size_t i = 0; i < elements.size(); ++i) {
        Element& e = elements[i];
        if (out[i] != structure_code(e.structure)) e.structure = structure_name(out[i]);
    }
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

}  // namespace orvant::parser::pdf
