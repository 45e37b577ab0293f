// TextInjectPDFPlumberLoader's core: the ruled tables of each page (every rectangle taking part
// in the edges) filled with the PDF's words instead of the text under each cell.
//
// Words come from the word loader, one record per word with its font size, page and coordinate
// box. Only words whose size is at most the threshold (by default twice the most frequent word
// size) are placed: a NaN threshold places none. A word goes to the first cell, walking the grid
// column by column, whose box holds its box wholly (touching the border counts); a word inside the
// table's box but inside no single cell (it crosses a rule) goes to the cell it overlaps most. Each
// word is placed at most once in a load; the words of a cell are joined with single spaces in
// word order. Every table found gives an element, also one whose cells all stay empty (its rows
// trim to none; the merge into earlier elements leaves such a table out).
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

// A caller's font_size_threshold read as the host compares a number: none stays none; a bool, an
// int, a float or a host object that is a number (Decimal, numpy's numbers and bools, int and
// float subclasses) as float() reads it. Anything else throws NotANumber.
std::optional<double> font_size_threshold(const Value& given);

// The table records of the file `path`; `threshold` none: twice the paragraph font size.
model::Records load_injected_tables(const std::string& path, const model::Metadata& base,
                                    std::optional<double> threshold);

}  // namespace orvant::loader::pdf
