// JSON text as the host's json module writes and reads it.
//
// dumps() gives the bytes json.dumps(value, indent=..., ensure_ascii=...) gives: separators ", "
// and ": " without an indent, "," and a line break per item with one; floats as repr() does,
// NaN/Infinity/-Infinity; keys converted as the host converts them (str as is; float, int, bool
// and None as their JSON text). loads() reads what json.loads reads: NaN and the infinities
// accepted, integers of any size, a repeated key's last value kept at its first position.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "value/value.h"

namespace orvant::json {

// A value or key with no JSON form (the host raises TypeError).
struct TypeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A value that cannot be written under the options (NaN with allow_nan false; the host raises
// ValueError).
struct ValueError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Text that is not JSON. `pos` counts code points from the start of the text, as the host does;
// what() is "<msg>: line L column C (char P)".
struct DecodeError : std::runtime_error {
    DecodeError(std::string msg, std::string_view text, size_t byte_pos);
    std::string msg;
    size_t pos, lineno, colno;
};

// Nested arrays and objects deeper than this are refused (DepthError) rather than risk the stack.
constexpr int kMaxDepth = 10000;
struct DepthError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct DumpOptions {
    int indent = -1;  // < 0: no indent (None); 0: line breaks without indentation
    bool ensure_ascii = true;
    bool allow_nan = true;
    // How an Opaque value is written: return the value to write in its place (e.g. the plain
    // str of a str subclass), or nullopt for "no JSON form" (TypeError naming its type).
    std::function<std::optional<Value>(const Opaque&)> opaque;
};

std::string dumps(const Value& v, int indent = -1, bool ensure_ascii = true);
std::string dumps(const Value& v, const DumpOptions& options);
void dump_to(std::string& out, const Value& v, const DumpOptions& options);

// One JSON string literal (with quotes) for a UTF-8 text.
void append_quoted(std::string& out, std::string_view s, bool ensure_ascii = true);

// Parses one JSON value surrounded by optional white space. Throws DecodeError or DepthError.
Value loads(std::string_view text);

}  // namespace orvant::json
