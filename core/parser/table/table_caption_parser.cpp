/*
 * Attaches neighbouring text to tables as captions. Blank elements are dropped, the indexes of the
 * structures the search sees are collected, and one CaptionPass walks them upward, then downward,
 * as the options ask. For each table it joins nearby non-table texts within the element and length
 * limits, and shortens an over-long result with a sentence-based or caller-given extractor. The
 * caption is then added to the table's text and metadata. Elements whose text was taken are
 * emptied and removed by the final blank filter.
 */
#include "parser/table/table_caption_parser.h"

#include <algorithm>
#include <array>

#include "host/host_rules.h"
#include "model/metadata_keys.h"

namespace orvant::parser::table {

namespace {

namespace st = structure;

bool is_sentence_mark(char c) { return c == '.' || c == '!' || c == '?'; }

bool is_blank(std::string_view text) { return host::strip(text).empty(); }

// The structures the caption search sees; every other element is passed over.
bool is_visible(const Element& e) {
    static const std::array<std::string_view, 4> plain = {st::table, st::paragraph, st::title, st::uncategorized_text};
    if (std::find(plain.begin(), plain.end(), e.structure) != plain.end()) return true;
    return std::find(std::begin(st::heading), std::end(st::heading), e.structure) != std::end(st::heading);
}

// Limits are read through number_of at each comparison, so a non-numeric limit raises TypeError
// only when a comparison is actually reached.
bool below_limit(size_t n, const Value& limit, const char* what) { return static_cast<double>(n) < number_of(limit, what); }
bool above_limit(size_t n, const Value& limit, const char* what) { return static_cast<double>(n) > number_of(limit, what); }

std::vector<Element> without_blank(std::vector<Element>&& elements) {
    std::vector<Element> out;
    out.reserve(elements.size());
    for (auto& e : elements)
        if (!is_blank(e.text)) out.push_back(std::move(e));
    return out;
}

// Holds references to the element vector and the index list, so neither may be resized while a
// pass runs.
class CaptionPass {
public:
    CaptionPass(std::vector<Element>& elements, const std::vector<size_t>& working, const CaptionOptions& o)
        : all_(elements), working_(working), o_(o) {}

    // Upper captions (from above) when `upper`, else lower captions (from below).
    void run(bool upper) {
        const ptrdiff_t n = static_cast<ptrdiff_t>(working_.size());
        const ptrdiff_t last_index = n - 1;
        const ptrdiff_t step = upper ? -1 : 1;
        for (ptrdiff_t index = 0; index < n; ++index) {
            if (!at(index).is(st::table)) continue;
            if (upper ? index == 0 : index == last_index) continue;
            Element& nearest = at(index + step);
            if (nearest.is(st::table)) continue;

            std::string caption = nearest.text;
            size_t caption_length = host::length(caption);
            int64_t count = 1;
            while (true) {
                // candidate is the next element beyond those already joined; for an upper pass
                // with count 1, that is index - 2.
                const ptrdiff_t candidate = index + step * (count + 1);
                if (upper ? candidate < 0 : candidate > last_index) break;
                Element& c = at(candidate);
                if (c.is(st::table)) break;
                // A max_caption_elements of 1 keeps only the nearest element.
                if (!below_limit(static_cast<size_t>(count), o_.max_caption_elements, "max_caption_elements")) break;
                const size_t candidate_length = host::length(c.text);
                // This check leaves out the newline added below, so a whole-number limit is never
                // passed by joining. For example, with limit 10, lengths 4 and 5 join to exactly
                // 10.
                if (!below_limit(caption_length + candidate_length, o_.max_caption_length, "max_caption_length")) break;
                ++count;
                caption = upper ? c.text + "\n" + caption : caption + "\n" + c.text;
                caption_length += candidate_length + 1;
                if (o_.remove_caption_from_element) c.text.clear();
            }

            // With a whole-number limit, therefore, this branch runs only when the nearest element
            // alone is longer than max_caption_length.
            if (above_limit(caption_length, o_.max_caption_length, "max_caption_length")) {
                const Extractor& chosen = upper ? o_.upper_caption_extractor : o_.lower_caption_extractor;
                // A caller-given extractor gets no remove flag, and its second result always
                // replaces the nearest element's text.
                auto [shortened, remaining] =
                    chosen ? chosen(caption)
                           : (upper ? extract_upper_caption(caption, o_.remove_caption_from_element)
                                    : extract_lower_caption(caption, o_.remove_caption_from_element));
                caption = std::move(shortened);
                nearest.text = std::move(remaining);
            } else if (o_.remove_caption_from_element) {
                nearest.text.clear();
            }

            Element& table = at(index);
            std::string trimmed(host::strip(caption));
            table.text = upper ? trimmed + "\n\n" + table.text : table.text + "\n\n" + trimmed;
            table.metadata.set(upper ? keys::id(keys::upper_table_caption) : keys::id(keys::lower_table_caption), Value(std::move(trimmed)));
        }
    }

private:
    Element& at(ptrdiff_t i) { return all_[working_[static_cast<size_t>(i)]]; }

    std::vector<Element>& all_;
    const std::vector<size_t>& working_;
    const CaptionOptions& o_;
};

}  // namespace

std::pair<std::string, std::string> extract_upper_caption(const std::string& text, bool remove) {
    // The caption starts just after the last sentence mark that comes before the last character
    // which is neither white space nor a sentence mark.
    size_t start = 0;
    size_t piece_start = 0;
    // The caption starts at the last non-blank piece between marks. "Intro. Table 1" gives caption
    // " Table 1" and remainder "Intro."; an empty piece after a final mark is skipped, and
    // all-blank text keeps start 0.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || is_sentence_mark(text[i])) {
            if (!is_blank(std::string_view(text).substr(piece_start, i - piece_start))) start = piece_start;
            piece_start = i + 1;
        }
    }
    std::string caption = text.substr(start);
    return {std::move(caption), remove ? text.substr(0, start) : text};
}

std::pair<std::string, std::string> extract_lower_caption(const std::string& text, bool remove) {
    const size_t mark = std::find_if(text.begin(), text.end(), is_sentence_mark) - text.begin();
    // With no sentence mark, the whole text is the caption, and the element is left empty when
    // removing.
    if (mark == text.size()) return {text, remove ? std::string() : text};
    // Otherwise the caption runs through the first mark, so "Note. Rest" gives "Note." and "Rest".
    return {text.substr(0, mark + 1), remove ? std::string(host::lstrip(std::string_view(text).substr(mark + 1))) : text};
}

std::vector<Element> caption_tables(std::vector<Element>&& input, const CaptionOptions& options) {
    std::vector<Element> elements = without_blank(std::move(input));
    std::vector<size_t> working;
    working.reserve(elements.size());
    for (size_t i = 0; i < elements.size(); ++i)
        if (is_visible(elements[i])) working.push_back(i);
    CaptionPass pass(elements, working, options);
    // The lower pass still sees elements the upper pass emptied, because blanks are dropped only
    // after both passes.
    if (options.upper_element_is_caption) pass.run(true);
    if (options.lower_element_is_caption) pass.run(false);
    return without_blank(std::move(elements));
}

}  // namespace orvant::parser::table
