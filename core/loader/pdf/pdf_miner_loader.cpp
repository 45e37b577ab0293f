#include "loader/pdf/pdf_miner_loader.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "host/host_rules.h"
#include "model/metadata_keys.h"
#include "platform/pdf/page_model.h"
#include "platform/pdf/page_walk.h"
#include "platform/pdf_tables/table_page_cache.h"

namespace orvant::loader::pdf {

namespace pdfm = orvant::pdf;
using pdf_layout::PageItem;
using pdf_layout::PageLayout;
using pdf_layout::TextBox;

namespace {

int64_t rnd(double x) { return host::round_half_even(x); }

// Distance from the page's top edge: |H - y|, rounded.
int64_t from_top(int64_t height, double y) { return rnd(std::abs(double(height) - y)); }

// Counts (size, font name) pairs in order of first sight. Characters next to one another mostly
// share their style, so the last style counted is tried first; font names are compared by address
// before by content (a page's characters share their fonts' name strings).
class StyleCounter {
public:
    void add(int64_t size, const std::string& font, size_t n = 1) {
        if (last_ < counts_.size() && same(last_, size, font)) {
            counts_[last_].second += n;
            return;
        }
        for (size_t i = 0; i < counts_.size(); ++i)
            if (same(i, size, font)) {
                counts_[i].second += n;
                last_ = i;
                return;
            }
        counts_.push_back({CharStyle{size, font}, n});
        names_.push_back(&font);
        last_ = counts_.size() - 1;
    }
    bool empty() const { return counts_.empty(); }
    void clear() {
        counts_.clear();
        names_.clear();
        last_ = 0;
    }
    std::vector<CharStyle> ranked() const { return rank_styles(counts_); }
    void add(std::span<const pdf_layout::StyleCount> counts) {
        for (const pdf_layout::StyleCount& c : counts) add(c.size, *c.font, c.count);
    }

private:
    bool same(size_t i, int64_t size, const std::string& font) const {
        const CharStyle& s = counts_[i].first;
        return s.size == size && (names_[i] == &font || s.font == font);
    }
    std::vector<std::pair<CharStyle, size_t>> counts_;
    std::vector<const std::string*> names_;
    size_t last_ = 0;
};

Value style_list(const std::vector<CharStyle>& styles) {
    List l;
    l.items.reserve(styles.size());
    for (const CharStyle& s : styles) l.items.push_back(Value::tuple({Value(s.size), Value(s.font)}));
    return Value(std::move(l));
}

model::Record make_record(std::string text, const model::Metadata& base, const std::vector<CharStyle>& styles,
                          Value coordinates, const MinerPage& page) {
    model::Record rec;
    rec.text = std::move(text);
    model::Metadata& meta = rec.metadata;
    meta.reserve(base.size() + 7);
    for (const auto& e : base) meta.append(e.key, e.value);
    meta.set(keys::id(keys::font_size), styles.empty() ? Value() : Value(styles[0].size));
    meta.set(keys::id(keys::font_family), styles.empty() ? Value() : Value(styles[0].font));
    meta.set(keys::id(keys::coordinates), std::move(coordinates));
    meta.set(keys::id(keys::layout_width), Value(page.width));
    meta.set(keys::id(keys::layout_height), Value(page.height));
    meta.set(keys::id(keys::page_number), Value(int64_t(page.index) + 1));
    meta.set(keys::id(keys::sorted_element_format), style_list(styles));
    return rec;
}

// Every page's records, handed to `sink` in page order on the calling thread while the pool reads
// on (the pages done in a row at once, so they cross into the host together); each pool thread reuses one page and one layout for all the pages it reads.
// What the table finders need of the pages goes to the table page cache on the way, so a table
// loader that follows on the same file reads no page again.
// Characters a page holds at most while it is read (16 MB): past them its lines are made as its
// characters come and the characters let go, and the table finders read the page again.
constexpr size_t kKeptChars = size_t(1) << 18;

template <class F>
void walk_document(const std::string& path, const PageSink& sink, bool words, F&& page_records) {
    struct Buffers {
        pdfm::Page page;
        MinerPage layout;
        pdf_layout::LineGrouper lines;
    };
    struct PageOut {
        model::Records records;
        uint8_t candidates = 0;
        std::optional<pdf_tables::TablePage> tables;
    };
    pdf_tables::TablePagesRecorder recorder(path);
    model::Records gathered;  // the records of the pages done in a row, handed over together
    int n = pdfm::walk_pages_in_order<Buffers>(
        path,
        [&](const pdfm::Document& doc, int i, Buffers& b) {
            PageOut out;
            pdfm::PageOptions options;
            options.chars_to = &b.lines;
            options.keep_chars = kKeptChars;
            options.links = false;
            b.lines.start(b.layout.layout, {}, words);
            doc.read_page(i, b.page, options);
            b.lines.finish();
            if (words && !b.layout.layout.words_regular && !b.page.chars_complete) {
                // Words cut from the page's characters: read it again, holding them.
                options.keep_chars = SIZE_MAX;
                b.lines.start(b.layout.layout, {}, words);
                doc.read_page(i, b.page, options);
                b.lines.finish();
            }
            std::tie(out.candidates, out.tables) = pdf_tables::TablePagesRecorder::summarise(b.page);
            pdf_layout::arrange(b.page, b.layout.layout);
            finish_miner_page(b.page, b.layout);
            page_records(b.layout, out.records);
            return out;
        },
        [&](int i, PageOut&& out) {
            recorder.add(i, out.candidates, std::move(out.tables));
            if (gathered.empty()) gathered = std::move(out.records);
            else
                for (model::Record& r : out.records) gathered.push_back(std::move(r));
        },
        nullptr,
        [&] {
            if (gathered.empty()) return;
            model::Records run = std::move(gathered);
            gathered = model::Records{};
            sink(std::move(run));
        });
    recorder.finish(n);
}

model::Records collect(const std::string& path, const model::Metadata& base,
                       void (*load)(const std::string&, const model::Metadata&, const PageSink&)) {
    model::Records out;
    load(path, base, [&](model::Records&& page) {
        for (model::Record& r : page) out.push_back(std::move(r));
    });
    return out;
}

}  // namespace

std::vector<CharStyle> rank_styles(const std::vector<std::pair<CharStyle, size_t>>& counts) {
    std::vector<std::pair<CharStyle, size_t>> sorted = counts;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<CharStyle> out;
    out.reserve(sorted.size());
    for (auto& [s, n] : sorted) out.push_back(std::move(s));
    return out;
}

std::string normalise_box_text(std::string_view text) {
    // Line breaks read as spaces, then each pair of spaces (left to right, not overlapping) as one.
    auto at = [&](size_t i) { return text[i] == '\n' ? ' ' : text[i]; };
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = at(i);
        if (c == ' ' && i + 1 < text.size() && at(i + 1) == ' ') ++i;
        out += c;
    }
    std::string_view kept = host::strip(out);
    if (kept.size() == out.size()) return out;
    return std::string(kept);
}

MinerPage miner_page(const pdfm::Page& page) {
    MinerPage mp;
    fill_miner_page(page, mp);
    return mp;
}

void fill_miner_page(const pdfm::Page& page, MinerPage& mp) {
    pdf_layout::analyze(page, mp.layout);
    finish_miner_page(page, mp);
}

void finish_miner_page(const pdfm::Page& page, MinerPage& mp) {
    mp.index = page.number;
    mp.sorted_items.clear();
    const pdf_layout::Box& bb = mp.layout.bbox;
    mp.width = rnd(bb.x1 - bb.x0);
    mp.height = rnd(bb.y1 - bb.y0);
    for (const PageItem& it : mp.layout.items) mp.sorted_items.push_back(&it);
    std::stable_sort(mp.sorted_items.begin(), mp.sorted_items.end(), [](const PageItem* a, const PageItem* b) {
        if (-a->box.y1 != -b->box.y1) return -a->box.y1 < -b->box.y1;
        return a->box.x0 < b->box.x0;
    });
}

namespace {

// The lines of a text container: a text box's lines, or an empty line standing on the page alone.
std::span<const int32_t> container_lines(const MinerPage& page, const PageItem& item) {
    if (item.kind == PageItem::TextBoxItem) return page.layout.boxes[size_t(item.index)].lines;
    return {&item.index, 1};
}

std::string container_text(const MinerPage& page, std::span<const int32_t> lines) {
    std::string s;
    for (int32_t li : lines) page.layout.append_line_text(page.layout.lines[size_t(li)], s);
    return s;
}

}  // namespace

void text_box_records(const MinerPage& page, const model::Metadata& base, model::Records& out) {
    const PageLayout& lay = page.layout;
    for (const PageItem* item : page.sorted_items) {
        if (!item->is_text_container()) continue;
        // An empty line on its own is itself the container: its children are characters.
        bool is_line = item->kind == PageItem::EmptyLineItem;
        std::span<const int32_t> lines = container_lines(page, *item);
        std::string text = normalise_box_text(container_text(page, lines));
        if (text.empty()) continue;
        StyleCounter styles;
        if (!is_line) {
            for (int32_t li : lines) {
                const pdf_layout::TextLine& l = lay.lines[size_t(li)];
                if (l.has_bad_size) rnd(l.bad_size);  // the size that cannot be rounded: its error
                styles.add(std::span(lay.line_styles).subspan(l.styles_at, l.styles_size));
            }
        }
        const pdf_layout::Box& b = item->box;
        Value coords = Value::list({Value(rnd(b.x0)), Value(rnd(b.x1)), Value(from_top(page.height, b.y0)),
                                    Value(from_top(page.height, b.y1))});
        out.push_back(make_record(std::move(text), base, styles.ranked(), std::move(coords), page));
    }
}

void word_records(const MinerPage& page, const model::Metadata& base, model::Records& out) {
    const PageLayout& lay = page.layout;
    if (lay.with_words && lay.words_regular) {
        // The words the lines were cut into as the page was read.
        for (const PageItem* item : page.sorted_items) {
            if (item->kind != PageItem::TextBoxItem) continue;
            for (int32_t li : container_lines(page, *item)) {
                const pdf_layout::TextLine& l = lay.lines[size_t(li)];
                if (l.has_bad_word) rnd(l.bad_word);  // the number that cannot be rounded: its error
                for (uint32_t k = l.words_at; k < l.words_at + l.words_size; ++k) {
                    const pdf_layout::LineWord& w = lay.words[k];
                    StyleCounter styles;
                    styles.add(std::span(lay.word_styles).subspan(w.styles_at, w.styles_size));
                    Value coords = Value::list({Value(w.left), Value(w.right), Value(w.bottom), Value(w.top)});
                    out.push_back(make_record(lay.words_text.substr(w.text_at, w.text_size), base, styles.ranked(),
                                              std::move(coords), page));
                }
            }
        }
        return;
    }
    for (const PageItem* item : page.sorted_items) {
        if (!item->is_text_container()) continue;
        // A lone empty line's children are characters, not lines: no words come from it.
        if (item->kind == PageItem::EmptyLineItem) continue;
        std::span<const int32_t> lines = container_lines(page, *item);
        std::u32string ctext = host::decode(container_text(page, lines));
        size_t idx = 0;
        std::string word;
        bool has_box = false;
        int64_t left = 0, right = 0, bottom = 0, top = 0;
        StyleCounter styles;
        auto close_word = [&] {
            if (!word.empty()) {
                Value coords = Value::list({Value(left), Value(right), Value(bottom), Value(top)});
                out.push_back(make_record(std::move(word), base, styles.ranked(), std::move(coords), page));
            }
            word.clear();
            has_box = false;
            styles.clear();
        };
        auto space_at = [&](size_t i) { return i < ctext.size() && host::is_space(ctext[i]); };
        for (int32_t li : lines) {
            lay.each_char(lay.lines[size_t(li)], [&](const orvant::pdf::Char& c) {
                std::string_view text = lay.char_text(c);
                bool white = host::is_space_text(text);
                if (space_at(idx) && !white) {
                    close_word();
                    while (space_at(idx)) ++idx;
                }
                if (!white) {
                    word += text;
                    pdf_layout::Box box = lay.char_box(c);
                    int64_t l = rnd(box.x0), r = rnd(box.x1);
                    int64_t bt = from_top(page.height, box.y0), tp = from_top(page.height, box.y1);
                    if (!has_box) {
                        left = l, right = r, bottom = bt, top = tp;
                        has_box = true;
                    } else {
                        left = std::min(l, left);
                        right = std::max(r, right);
                        bottom = std::max(bt, bottom);
                        top = std::min(tp, top);
                    }
                    styles.add(rnd(c.size()), lay.fontname(c));
                } else {
                    close_word();
                }
                // Keep the index on the next character's own text.
                idx += host::length(text);
            });
            close_word();
        }
    }
}

void load_text_boxes(const std::string& path, const model::Metadata& base, const PageSink& sink) {
    walk_document(path, sink, false,
                  [&](const MinerPage& page, model::Records& out) { text_box_records(page, base, out); });
}

void load_words(const std::string& path, const model::Metadata& base, const PageSink& sink) {
    walk_document(path, sink, true, [&](const MinerPage& page, model::Records& out) { word_records(page, base, out); });
}

model::Records load_text_boxes(const std::string& path, const model::Metadata& base) {
    return collect(path, base, &load_text_boxes);
}

model::Records load_words(const std::string& path, const model::Metadata& base) { return collect(path, base, &load_words); }

}  // namespace orvant::loader::pdf
