/*
 * Reads a value as a real number through host::as_real, raising TypeError that names the parameter
 * and the value's host type.
 */
#include "parser/parser_element.h"

#include <optional>

#include "host/host_rules.h"

namespace orvant::parser {

double number_of(const Value& v, const char* what) {
    std::optional<double> d = host::as_real(v);
    if (!d) throw TypeError(std::string(what) + " must be a number, not '" + host::type_name(v) + "'");
    return *d;
}

}  // namespace orvant::parser
