// The pieces of the HTML foundations the loaders use, in the form the walks want them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/html/html_document.h"
#include "value/value.h"

struct _xmlNode;

namespace orvant::loader::html {

// Text with every white-space run folded to one blank and both ends trimmed.
std::string clean_text(std::string_view text);

// An attribute of an element as the page gives it; nullopt when absent.
std::optional<std::string> element_attribute(const orvant::html::DocumentPtr& doc, _xmlNode* element, const char* name);

// The table record of a table element (its failure form when the grid cannot be built).
Value table_record(const orvant::html::DocumentPtr& doc, _xmlNode* table);

}  // namespace orvant::loader::html
