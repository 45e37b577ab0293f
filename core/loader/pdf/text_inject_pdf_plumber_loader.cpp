/*
 * Fills each page's ruled tables with the words from the word loader instead of the text under
 * each cell. load_injected_tables reads every word once, picks the size threshold and sorts the
 * kept words by page. Then, for each table page, inject assigns that page's pending words to grid
 * slots and removes the placed ones, so a later table on the same page sees only what is left. The
 * slots' texts are laid into a Grid, which becomes one table record for each table found.
 */
#include "loader/pdf/text_inject_pdf_plumber_loader.h"

#include <algorithm>

#include "host/host_rules.h"
#include "loader/pdf/pdf_loader_utils.h"
#include "loader/pdf/pdf_miner_loader.h"
#include "loader/pdf/pdf_plumber_loader.h"
#include "model/metadata_keys.h"
#include "platform/pdf/page_model.h"
#include "platform/pdf/page_walk.h"
#include "platform/pdf_tables/ruled_tables.h"

namespace orvant::loader::pdf {

namespace pdfm = orvant::pdf;
namespace pt = orvant::pdf_tables;

namespace {

// A word's text, with the font size, page (counted from 1) and box read from its record's
// metadata.
struct InjectWord {
    std::string text;
    double size = 0;
    int64_t page = 0;
    std::vector<double> box;  // [left, right, bottom, top]; empty when the word has none
};

// Values that are not numbers read as 0, and bools read as 1 or 0.
double number(const Value& v) {
    if (v.is_int()) return double(v.as_int());
    if (v.is_float()) return v.as_float();
    if (v.is_bool()) return v.as_bool() ? 1 : 0;
    return 0;
}

// A missing size or page reads as 0, and a page of 0 later drops the word. Only the first four
// coordinate entries are kept; a shorter or non-list value leaves the box empty.
InjectWord word_of(model::Record&& record) {
    InjectWord w;
    w.text = std::move(record.text);
    const Value* size = record.meta(keys::id(keys::font_size));
    const Value* page = record.meta(keys::id(keys::page_number));
    const Value* c = record.meta(keys::id(keys::coordinates));
    w.size = size ? number(*size) : 0;
    w.page = page ? int64_t(number(*page)) : 0;
    if (c && c->is_list() && c->as_list().items.size() >= 4)
        for (size_t i = 0; i < 4; ++i) w.box.push_back(number(c->as_list().items[i]));
    return w;
}

// Same edge order as word boxes, each edge rounded half to even.
std::vector<double> rounded_box(const pt::Box& b) {
    return {double(host::round_half_even(b.x0)), double(host::round_half_even(b.x1)),
            double(host::round_half_even(b.bottom)), double(host::round_half_even(b.top))};
}

// Bottom is the larger vertical value, so height is the smaller bottom minus the larger top: boxes
// [0,10,10,0] and [5,20,20,5] overlap 5 by 5, giving 25. Boxes that only touch or lie apart give
// 0.
double overlap(const std::vector<double>& a, const std::vector<double>& b) {
    double w = std::min(a[1], b[1]) - std::max(a[0], b[0]);
    double h = std::min(a[2], b[2]) - std::max(a[3], b[3]);
    return w > 0 && h > 0 ? w * h : 0;
}

struct GridSlot {
    size_t row, col;
    std::vector<double> box;
    std::string text;
};

// Fills the table's slots from the page's pending words; placed words leave `pending`.
std::vector<GridSlot> inject(const pt::Table& t, std::vector<InjectWord>& pending) {
    std::vector<GridSlot> slots;
    // The column count is taken from the first grid row.
    size_t cols = t.grid.empty() ? 0 : t.grid[0].size();
    // Slots are listed column by column and empty positions are skipped, so the first containing
    // slot is found in that order.
    for (size_t c = 0; c < cols; ++c)
        for (size_t r = 0; r < t.grid.size(); ++r)
            if (t.grid[r][c]) slots.push_back({r, c, rounded_box(*t.grid[r][c]), {}});
    std::vector<double> table_box = rounded_box(t.bbox);
    std::vector<InjectWord> rest;
    for (InjectWord& w : pending) {
        GridSlot* target = nullptr;
        // Words with no box, or lying outside the table's box, stay pending.
        if (!w.box.empty() && box_inside(w.box, table_box)) {
            for (GridSlot& s : slots)
                if (box_inside(w.box, s.box)) {
                    target = &s;
                    break;
                }
            // Only a strictly larger overlap replaces the best, so ties go to the earlier slot and
            // a word with zero overlap stays unplaced.
            double best = 0;
            if (!target)
                for (GridSlot& s : slots)
                    if (double o = overlap(w.box, s.box); o > best) best = o, target = &s;
        }
        if (!target) {
            rest.push_back(std::move(w));
            continue;
        }
        if (!target->text.empty()) target->text += ' ';
        target->text += w.text;
    }
    // Only the unplaced words remain pending, so each word lands in one table at most.
    pending = std::move(rest);
    return slots;
}

}  // namespace

double paragraph_font_size(const std::vector<double>& sizes) {
    std::vector<std::pair<double, size_t>> counts;
    for (double s : sizes) {
        // Sizes are matched by exact equality, and counts keep first-seen order.
        auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == s; });
        if (it == counts.end()) counts.push_back({s, 1});
        else ++it->second;
    }
    double best = 0;
    size_t n = 0;
    // The strict comparison keeps the first size among equal counts: {10, 12, 12, 10} gives 10.
    for (const auto& [s, c] : counts)
        if (c > n) best = s, n = c;
    return best;
}

bool box_inside(const std::vector<double>& a, const std::vector<double>& b) {
    // at() is used, so a box with fewer than four entries throws out_of_range; [2,8,8,2] is inside
    // [0,10,10,0].
    return a.at(0) >= b.at(0) && a.at(1) <= b.at(1) && a.at(2) <= b.at(2) && a.at(3) >= b.at(3);
}

std::optional<double> font_size_threshold(const Value& given) {
    if (given.is_none()) return std::nullopt;
    if (std::optional<double> d = host::as_real(given)) return d;
    throw NotANumber("font_size_threshold must be a number, not " + host::type_name(given));
}

model::Records load_injected_tables(const std::string& path, const model::Metadata& base,
                                    std::optional<double> threshold) {
    std::vector<InjectWord> words;
    for (model::Record& r : load_words(path, base)) words.push_back(word_of(std::move(r)));
    if (!threshold) {
        std::vector<double> sizes;
        for (const auto& w : words) sizes.push_back(w.size);
        // A most frequent size of 10 gives a threshold of 20.
        threshold = paragraph_font_size(sizes) * 2;
    }
    // Pending words by page, in word order; a page's tables only ever take words of that page.
    // A word is kept when its size is at most the threshold: a NaN threshold keeps none.
    std::vector<std::vector<InjectWord>> pending;
    for (InjectWord& w : words) {
        // Words on a page below 1 are dropped, along with those over the threshold.
        if (!(w.size <= *threshold) || w.page < 1) continue;
        // The list grows to the highest page seen, and page p goes to index p minus 1.
        if (pending.size() < size_t(w.page)) pending.resize(size_t(w.page));
        pending[size_t(w.page) - 1].push_back(std::move(w));
    }
    // The words' walk told of the page tree's kids left out; a walk of the table pages is quiet on them.
    orvant::pdf::LeftOutTold told;
    return table_page_records(path, pt::kAnyCandidate, false, [&](const pt::TablePage& page) {
        model::Records out;
        auto tables = pt::find_tables(page);
        std::vector<InjectWord> none;
        // page.number counts from 0, which matches the index used when the words were sorted by
        // page.
        size_t i = size_t(page.number);
        // A page with no pending words uses an empty list, so its tables get empty cells.
        auto& page_words = i < pending.size() ? pending[i] : none;
        for (const auto& t : tables) {
            std::vector<GridSlot> slots = inject(t, page_words);
            // Every position starts unset. Each slot gets a string, even one that received no
            // word, so only the grid's holes stay unset.
            Grid grid(t.grid.size(), std::vector<std::optional<std::string>>(t.grid.empty() ? 0 : t.grid[0].size()));
            for (GridSlot& s : slots) grid[s.row][s.col] = std::move(s.text);
            out.push_back(table_record(table_metadata(base, t.bbox, page), clean_grid(grid)));
        }
        return out;
    });
}

}  // namespace orvant::loader::pdf
