// Reading the JSON answers of the transcription services.
#pragma once

#include <string>
#include <string_view>

#include "value/value.h"

namespace orvant::transcription {

// The answer's JSON value, or none when the body is not JSON.
Value parse_answer(std::string_view body);

// Member `name` of a JSON object when it is text, else null.
const std::string* text_member(const Value& object, std::string_view name);
// Member `name` of a JSON object as a number, or `fallback` when it is absent or not a number.
double number_member(const Value& object, std::string_view name, double fallback);

}  // namespace orvant::transcription
