// Plain text carries no layout or style: every "uncategorized" element becomes a "paragraph".
#pragma once

#include <vector>

#include "parser/parser_element.h"

namespace orvant::parser::txt {

void parse(std::vector<Element>& elements);

}  // namespace orvant::parser::txt
