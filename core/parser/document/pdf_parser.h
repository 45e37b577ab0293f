// Structural roles of PDF elements from layout alone: running headers and footers from vertical
// positions that recur across pages, footnotes from small text low on its page, the title and
// heading levels from font styles larger (or bolder) than the body text, paragraphs for the rest,
// and finally the paragraph roles that a layout service recorded in `role`.
#pragma once

#include <vector>

#include "model/metadata_keys.h"
#include "parser/parser_element.h"

namespace orvant::parser::pdf {

inline constexpr int HEADER_THRESHOLD_POSITION = 100;  // top band, points from the page top
inline constexpr int FOOTER_THRESHOLD_POSITION = 75;   // bottom band, points from the page bottom
inline constexpr double FOOTNOTE_POSITION_RATIO = 0.75;

// Every metadata key the passes read (they write none): the binding reads only these.
inline constexpr keys::KeyId read_keys[] = {keys::id(keys::font_family), keys::id(keys::font_size),
                                            keys::id(keys::coordinates), keys::id(keys::layout_height),
                                            keys::id(keys::page_number), keys::id(keys::role)};

// Every pass in order, in place. `header_footer_tolerance` is the caller's value as given.
void parse(std::vector<Element>& elements, const Value& header_footer_tolerance);

// The passes, exposed for tests.
struct FontStyle {
    Value family;
    Value size;
    bool operator==(const FontStyle& o) const { return family == o.family && size == o.size; }
};
struct PositionCount {
    Value bottom, top;
    int64_t count;
};

void set_null_style_elements_as_paragraph(std::vector<Element>& elements);
std::vector<PositionCount> y_coordinate_page_frequency(const std::vector<Element>& elements);
std::vector<std::pair<FontStyle, int64_t>> font_style_frequency(const std::vector<Element>& elements);
std::vector<PositionCount> frequency_with_tolerance(const std::vector<PositionCount>& counts, const Value& tolerance);
void define_header_footer(std::vector<Element>& elements, const std::vector<PositionCount>& counts,
                          const Value& tolerance);
void define_footnotes(std::vector<Element>& elements, const FontStyle& paragraph_style);
std::vector<std::pair<FontStyle, std::string>> font_style_categories(const std::vector<Element>& elements,
                                                                     const FontStyle& paragraph_style);
void apply_roles(std::vector<Element>& elements);

}  // namespace orvant::parser::pdf
