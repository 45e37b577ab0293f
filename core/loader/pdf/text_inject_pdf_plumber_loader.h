// TextInjectPDFPlumberLoader's core: the ruled tables of each page (every rectangle taking part
// in the edges) filled with the PDF's words instead of the text under each cell.
//
// Words come from the word loader, one record per word with its font size, page and coordinate
// box. Words larger than the threshold (by default twice the most frequent word size) are left
// out. A word goes to the first cell, walking the grid column by column, whose box holds its box
// wholly (touching the border counts); a word inside the table's box but inside no single cell
// (it crosses a rule) goes to the cell it overlaps most. Each word is placed at most once in a
// load; the words of a cell are joined with single spaces in word order. A table whose cells all
// stay blank gives no element.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/record.h"

namespace orvant::loader::pdf {

inline constexpr std::string_view text_inject_loader_name = "Text Inject PDF Plumber Loader";

// The most frequent size, the first seen among equal counts; 0 for no sizes.
double paragraph_font_size(const std::vector<double>& sizes);

// Coordinate box [left, right, bottom, top] `inner` lies wholly inside `outer`.
bool box_inside(const std::vector<double>& inner, const std::vector<double>& outer);

// The table records of the file `path`; `threshold` none: twice the paragraph font size.
model::Records load_injected_tables(const std::string& path, const model::Metadata& base,
                                    std::optional<double> threshold);

}  // namespace orvant::loader::pdf
