// Structures of DOCX elements from their Word style names: "Heading 1" to "Heading 6" give heading
// levels, "Header", "Title" and "Footer" their own structures, every other style "paragraph".
// Elements with blank text are then removed, whatever their structure.
#pragma once

#include <string>
#include <vector>

#include "parser/parser_element.h"

namespace orvant::parser::docx {

// The structure an "uncategorized" element takes for the style name (the empty string for none).
std::string structure_for_style(std::string_view style_name);

// Assigns structures and removes blank elements.
std::vector<Element> parse(std::vector<Element>&& elements);

}  // namespace orvant::parser::docx
