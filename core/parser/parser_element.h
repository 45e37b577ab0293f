// The element objects that the parsers work on, and their conversion from and to element records.
//
// A parser turns the caller's records into these objects once, runs its passes over them in place
// and turns them back into new records; the caller's records are never touched. Conversion checks
// what the record model checks: the three record keys, a string-keyed metadata mapping, the three
// declared metadata strings, and string text and structure.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "model/element_constants.h"
#include "value/value.h"

namespace orvant::parser {

// Failures the parsers raise; the bindings give them the host's exception types.
struct KeyError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct TypeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct AttributeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A record the record model rejects: a required string field of `model` ("Element" or
// "ElementMetadata") that is missing (`input` none and `missing` set) or not a string.
struct ValidationError : std::invalid_argument {
    ValidationError(std::string model, std::string field, bool missing, Value input);
    std::string model, field;
    bool missing;
    Value input;
};


struct Element {
    std::string text;
    std::string structure;
    Dict metadata;  // source, source_type, loaded_datetime first, then the extra keys

    // The metadata value under key, or nullptr when the key is absent.
    const Value* meta(std::string_view key) const { return metadata.find(key); }
    bool is(std::string_view s) const { return structure == s; }
};

// Records (a list of element records) -> elements, taking the values out of `records`.
std::vector<Element> elements_from_records(Value&& records);
// Elements -> a new list of element records (the elements are moved out).
Value elements_to_records(std::vector<Element>&& elements);

// A number read from a value for arithmetic and comparisons; TypeError naming `what` otherwise.
double number_of(const Value& v, const char* what);

}  // namespace orvant::parser
