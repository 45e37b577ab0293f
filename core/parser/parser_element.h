// The element records the parsers work on (model::Record) and what the parsers share.
//
// A parser reads the caller's records once, runs its passes over them in place and gives back new
// records; the caller's records are never touched. Reading checks what the record model checks:
// the three record keys, a string-keyed metadata mapping, the three declared metadata strings, and
// string text and structure.
#pragma once

#include <string>
#include <vector>

#include "model/record.h"

namespace orvant::parser {

using Element = model::Record;

// Failures the parsers raise; the bindings give them the host's exception types.
using model::AttributeError;
using model::KeyError;
using model::TypeError;
using model::ValidationError;

// A number read from a value for arithmetic and comparisons; TypeError naming `what` otherwise.
double number_of(const Value& v, const char* what);

}  // namespace orvant::parser
