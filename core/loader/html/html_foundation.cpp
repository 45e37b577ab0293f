/*
 * Reads an element's attribute through a Selector over the document and that element, as the
 * walks' `attribute` does.
 */
#include "loader/html/html_foundation.h"

namespace orvant::loader::html {

std::optional<std::string> element_attribute(const orvant::html::DocumentPtr& doc, _xmlNode* element, const char* name) {
    return orvant::html::Selector(doc, element).attr(name);
}

}  // namespace orvant::loader::html
