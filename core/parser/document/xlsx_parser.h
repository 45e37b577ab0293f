// Spreadsheet tables made ready for chunking: empty outer rows and columns cut off `raw_table`,
// the text rendered again from the trimmed rows, a user-named sheet's name put above the table as
// its caption, and tables left without rows dropped.
#pragma once

#include <string_view>
#include <vector>

#include "parser/parser_element.h"

namespace orvant::parser::xlsx {

inline constexpr std::string_view DEFAULT_SHEET_NAME_PATTERN = "^Sheet\\d+$";

// How many rows to cut at the top and bottom, then cells at the left and right of every row.
struct OuterTrim {
    size_t top = 0, bottom = 0, left = 0, right = 0;
};
// `rows` is a list of rows (lists of cells); a cell is empty when it is the empty string. Rows of
// unequal length are cut only as far as every row still has cells.
OuterTrim empty_outer_cells(const Value& rows);
// Applies a trim to a table of rows (in place).
void remove_outer_cells(Value& rows, const OuterTrim& trim);

// A default sheet name: "Sheet" then one or more decimal digits (of any script), and nothing else
// but an optional final line feed.
bool is_default_sheet_name(std::string_view name);

std::vector<Element> parse(std::vector<Element>&& elements);

}  // namespace orvant::parser::xlsx
