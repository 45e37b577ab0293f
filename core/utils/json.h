// JSON text as the host's json module writes and reads it.
//
// dumps() gives the bytes json.dumps(value, indent=..., ensure_ascii=...) gives: separators ", "
// and ": " without an indent, "," and a line break per item with one; floats as repr() does,
// NaN/Infinity/-Infinity; keys converted as the host converts them (str as is; float, int, bool
// and None as their JSON text). loads() reads what json.loads reads: NaN and the infinities
// accepted, integers of any size, a repeated key's last value kept at its first position.
//
// Emitter holds the layout (indentation, separators, escapes, number forms) for any walker of a
// value tree; json_parser.h holds the reader for any builder of values.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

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

// Nested arrays and objects deeper than this are refused (DepthError) rather than risk the stack
// (the host itself stops near 1000 levels).
constexpr int kMaxDepth = 2000;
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

// Writes JSON text piece by piece with the host's layout. Call item() (or key()) before each
// element of an open array (object); open()/close() nest.
class Emitter {
public:
    Emitter(std::string& out, const DumpOptions& options) : out_(out), o_(options) {}

    void null() { out_ += "null"; }
    void boolean(bool b) { out_ += b ? "true" : "false"; }
    void integer(int64_t n);
    void raw(std::string_view text) { out_ += text; }  // an integer's decimal text
    void number(double d);
    void string(std::string_view utf8);

    void open(char bracket);  // '[' or '{'
    void close();
    void item();
    // item() and the member name: a string, or the JSON text of a float/int/bool/None key.
    void key(std::string_view utf8);
    void value_key(const Value& k);  // item() and a key Value; TypeError for kinds with no key form
    void float_key(double d);

private:
    void newline(size_t level);
    struct Open {
        char close;
        bool empty;
    };
    std::string& out_;
    const DumpOptions& o_;
    std::vector<Open> stack_;
    std::string scratch_;
};

std::string dumps(const Value& v, int indent = -1, bool ensure_ascii = true);
std::string dumps(const Value& v, const DumpOptions& options);
void dump_to(std::string& out, const Value& v, const DumpOptions& options);

// One JSON string literal (with quotes) for a UTF-8 text.
void append_quoted(std::string& out, std::string_view s, bool ensure_ascii = true);

// Parses one JSON value surrounded by optional white space. Throws DecodeError or DepthError.
Value loads(std::string_view text);

}  // namespace orvant::json
