// The HTML tag vocabulary the HTML parsers decide on: which tags give an element structure, the
// media tags, and the inline formatting tags.
#pragma once

#include <optional>
#include <string_view>

namespace orvant::parser::html {

// The element structure of an HTML tag name (exact, case-sensitive), or nullopt.
std::optional<std::string_view> structure_of_tag(std::string_view tag);
bool is_media_tag(std::string_view tag);
bool is_formatting_tag(std::string_view tag);

}  // namespace orvant::parser::html
