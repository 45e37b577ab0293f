// Box geometry shared by the PDF loaders and the merge of table elements into earlier text
// elements by page and box containment.
//
// Coordinate box: [left, right, bottom, top] in points from the page's top-left corner, y
// downward. Boxes are Values (lists or tuples of numbers); only positions 0 to 3 are read.
// Failures: a box with fewer than four values throws std::out_of_range; a value that is not a
// number throws NotANumber (a type error at the Python boundary).
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "model/record.h"
#include "value/value.h"

namespace orvant::loader::pdf {

struct NotANumber : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// (x0, top, x1, bottom) -> [round(x0), round(x1), round(bottom), round(top)], halves to even.
Value bbox_to_coordinates(const Value& bbox);

// Share of the object's area (or length, for a line; 1.0 or 0.0 for a point) inside the box.
double calculate_object_intersection_over_box_area(const Value& object, const Value& box);

// The share reaches the threshold (a number).
bool is_object_inside_box(const Value& object, const Value& box, const Value& threshold);

// keys::page_frame, on the records whose boxes are measured in another frame than the media box's
// (the PyMuPDF loaders' records of cropped or rotated pages): {"media_box": [left, right, bottom,
// top] of the page's MediaBox in the record's own coordinates, "rotation": the page's /Rotate, 0,
// 90, 180 or 270}. Records without it are measured like pdfminer measures: from the top-left
// corner of the MediaBox turned by the page's rotation, y downward.

// The frame value of a page whose text is measured from `media` ([left, right, bottom, top] of the
// MediaBox in the text's coordinates, numbers) and turned by `rotation`; none when the two frames
// are one (no rotation, the MediaBox's top-left corner at the origin).
std::optional<Value> page_frame(const Value& media, int64_t rotation);

// A coordinate box of a record with the frame value `frame` in the media-box frame; the box itself
// when the frame or the box cannot be read.
Value to_media_frame(const Value& box, const Value& frame);

// What the merge reads of one element.
struct ElementView {
    Value page;         // page_number (the caller applies the default that the step uses)
    Value coordinates;  // coordinates, an empty list when absent
    bool uncategorized = false;
    bool table = false;  // structure "table" (read of earlier elements only)
    // Whether the element has a style value or links for a new element to take: one that has none
    // may be left out of a new element's duplicates (read of earlier elements only).
    bool carries = true;
    // Whether the element holds any text (read of new elements only): one that holds none took no
    // words, so it takes no earlier element's place, carries nothing of them, and is left out.
    bool holds_text = true;
};

// Whether an element holds text: a cell of its rows (raw_table, when it has rows) that is not
// blank, or, without rows, text that is not blank. A cell that is not a string holds text unless
// it is none; rows of a kind the core cannot look into count as text.
bool holds_text(const Value* rows, std::string_view text);

// Whether two boxes overlap by most of their area: more than half of each lies inside the other.
// Boxes that cannot be read as four numbers overlap nothing.
bool boxes_mostly_overlap(const Value& a, const Value& b);

// For each new element, the indexes of the earlier elements on its page that lie inside its box
// and are uncategorized, in order (those that carry nothing may be left out); none for a new
// element that holds no text.
std::vector<std::vector<size_t>> find_duplicates(const std::vector<ElementView>& news,
                                                 const std::vector<ElementView>& earlier, const Value& threshold);

// One entry of the merged list.
struct Slot {
    bool is_new;
    size_t index;
};

// The merged order: earlier elements that no new element absorbs, each new element in the place
// of the first earlier element it absorbs. A new element that holds no text absorbs nothing and is
// left out: the earlier elements inside its box keep their places (or go to the next new element
// that holds them). A new element with text that absorbs nothing is still kept: it goes on its
// page after the last element whose top edge lies above its own top edge, or first on its page
// when there is none (after the pages before it when its page has no element).
// A new element whose box mostly overlaps an earlier table element of its page is the same table
// read again (a second table loader in one chain): it is left out and absorbs nothing.
std::vector<Slot> merge_order(const std::vector<ElementView>& news, const std::vector<ElementView>& earlier,
                              const Value& threshold);

// The default combiner's tallies. For each of font_size, font_family and font_color: the index
// of the duplicate whose value has the greatest total weight (text length), the first seen among
// equals; none when no duplicate has a value. Values that are none do not count.
struct DuplicateStyle {
    int64_t weight = 0;
    Value values[3];  // font_size, font_family, font_color (none when absent)
};
std::vector<std::optional<size_t>> prevailing_styles(const std::vector<DuplicateStyle>& duplicates);

// The merge with the default combiner on records: each new record takes the place of the first
// uncategorized earlier record that lies inside its box on its page (by the share `threshold`),
// carries their prevailing font size, family and colour and their links; earlier records inside
// no new one keep their places; a new record that takes no place is kept on its page after the
// records above it. With `leave_out_textless`, a new record that holds no text (holds_text of its
// raw_table and text) takes no place, carries nothing and is left out; without it, such a record
// is merged as any other (a document-analysis answer's own tables). Reads only page_number,
// coordinates, font_size, font_family, font_color and links of the earlier records and writes
// none of them. An earlier record without page_number throws std::out_of_range naming it; links
// that are not a list or tuple throw NotANumber.
model::Records merge_records_by_coordinates(model::Records news, model::Records earlier, const Value& threshold,
                                            bool leave_out_textless = true);

}  // namespace orvant::loader::pdf
