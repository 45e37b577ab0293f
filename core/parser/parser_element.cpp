#include "parser/parser_element.h"

namespace orvant::parser {

double number_of(const Value& v, const char* what) {
    if (!v.is_number())
        throw TypeError(std::string(what) + " must be a number, not '" + v.type_name() + "'");
    return v.to_double();
}

}  // namespace orvant::parser
