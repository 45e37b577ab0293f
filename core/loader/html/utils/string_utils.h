// Text helpers of the HTML components. White space is the host's set (str.isspace: 29 code points,
// the no-break space among them; the zero-width space and the byte-order mark not).
#pragma once

#include <string>
#include <string_view>

namespace orvant::loader::html {

// Every white-space run folded to one blank, both ends trimmed.
std::string clean_text(std::string_view text);
// Everything before the last "." (the text itself when it has none).
std::string remove_extension(std::string_view file_name);
// text + " " + new_char, keeping one final line feed last when text ends with one.
std::string append_character(std::string_view text, std::string_view new_char);

}  // namespace orvant::loader::html
