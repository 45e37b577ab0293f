/*
 * Relabels each uncategorized text element as a paragraph, in place; others keep their structure.
 */
#include "parser/document/txt_parser.h"

namespace orvant::parser::txt {

void parse(std::vector<Element>& elements) {
    for (auto& e : elements)
        if (e.is(structure::uncategorized_text)) e.structure = structure::paragraph;
}

}  // namespace orvant::parser::txt
