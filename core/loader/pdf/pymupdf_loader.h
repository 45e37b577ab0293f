// The PyMuPDF-style loaders: one element per text block (PyMuPDFLoader) or per text span
// (PyMuPDFSpanLoader), plus one "image" element per image block, read from the page text
// dictionaries of platform/pdf/text_page.h. Every operation reads Values shaped like those
// dictionaries, so hand-made pages serve as well as read ones, and gives the model's records.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/record.h"
#include "value/value.h"

namespace orvant::loader::pdf {

// Index of the first link record whose "from" area, shrunk by a tenth of its width and height on
// every side, intersects text_rect (x0, y0, x1, y1); -1 when none does.
ptrdiff_t find_related_link(const Value& text_rect, const std::vector<Value>& links);

// Whether a link's area (x0, y0, x1, y1), shrunk by a tenth of its width and height on every side,
// has a non-empty intersection with the text rectangle (an empty rectangle meets nothing).
bool link_area_meets(const double area[4], const double text_rect[4]);

// "image" element record of an image block: text = its "image" bytes in Base64.
model::Record extract_image_element(const Value& block, int64_t page_idx, const model::Metadata& base,
                                    const Value& layout_width, const Value& layout_height);

// The style triple of a span: (rounded size, font, "#rrggbb").
Value span_style(const Value& span);
// The number of code points of a span's "text".
int64_t span_char_count(const Value& span);

struct PageContext {
    int64_t page_idx = 0;
    const model::Metadata* base = nullptr;  // the three declared metadata fields
    Value layout_width, layout_height;
    bool hyperlink_as_markdown = true;
    std::vector<Value>* used_links = nullptr;  // when set, receives every link record taken from the pool
};

// One text block to one element record (none when its text is blank). Links used leave `pool`.
std::optional<model::Record> extract_text_element(const Value& block, const PageContext& page,
                                                  std::vector<Value>& pool);
// One text block to one element record per span. Links used leave `pool`.
model::Records extract_text_elements_per_span(const Value& block, const PageContext& page, std::vector<Value>& pool);

// The link pool of a page: its link records with a truthy "uri", in order.
std::vector<Value> link_pool(const Value& links);
// Layout width and height of a page dictionary ("width", "height" rounded half to even).
std::pair<Value, Value> layout_size(const Value& page);

// Element records of one page dictionary ({"width", "height", "blocks", "links"}), in block order.
model::Records extract_elements_from_page(const Value& page, int64_t page_idx, const model::Metadata& base,
                                          bool hyperlink_as_markdown, bool per_span);

// Reads a PDF file page by page: the element records of each page, one list per page.
std::vector<model::Records> load_pages(const std::string& path, const model::Metadata& base, bool hyperlink_as_markdown,
                                       bool per_span);

}  // namespace orvant::loader::pdf
