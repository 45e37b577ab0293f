// Page head helpers of the HTML loaders.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/html/html_document.h"

namespace orvant::loader::html {

// True when the text, lower-cased, holds both "<html" and "</html>" (anywhere, in any order).
bool is_html_content(std::string_view content);

// The entries the page head's meta elements ("head > meta", in document order) give, each key
// once at the place it was first set, a later tag's value replacing an earlier one. A tag gives
// "charset" when it has a charset attribute; else, with a content attribute, the value of its
// property, name or http-equiv attribute (the first present, in that order) as the key.
std::vector<std::pair<std::string, std::string>> head_meta_entries(const orvant::html::Response& page);

// The first text node of a title element ("title::text"), or nullopt.
std::optional<std::string> title_text(const orvant::html::Response& page);

}  // namespace orvant::loader::html
