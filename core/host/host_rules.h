// The rules of the Python host that the core must follow to give the same text and numbers a
// Python implementation would: UTF-8 and code points, half-even rounding, the host's white-space
// set and character classes, full case mapping, repr() of strings and floats, str()/repr() of
// values, and local time stamps.
//
// Strings are UTF-8 as they cross the boundary (lone surrogates kept as their 3-byte form).
// Character classes and case mappings come from tables generated from the host's own Unicode
// database (scripts/gen_unicode_tables.py).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "value/value.h"

namespace orvant::host {

// ------------------------------------------------------------------ UTF-8 and code points

// Code point at byte offset i, advancing i past it. A byte that does not start a well-formed
// sequence decodes to U+FFFD and advances by one byte. Surrogates (ED A0..BF xx) are accepted.
char32_t next_code_point(std::string_view s, size_t& i);
void append_utf8(std::string& out, char32_t cp);

// Well-formed UTF-8 as the host's "utf-8" codec accepts it (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view s);
// The sequence starting at s[i] (a byte of 0x80 or more) as the host's strict "utf-8" decoder
// reads it: its length when well-formed, else 0 with `bad` set to the number of bytes the decoder
// reports as invalid and `reason` to its words ("invalid start byte", "invalid continuation byte",
// "unexpected end of data"). With `surrogates`, encoded surrogates count as well-formed.
size_t utf8_sequence(std::string_view s, size_t i, size_t& bad, const char*& reason, bool surrogates = false);

// bytes.decode("utf-8", "replace"): each ill-formed part the strict decoder reports becomes one
// U+FFFD.
std::string replace_invalid_utf8(std::string_view bytes);
// bytes.decode("latin-1"): each byte the code point of its value.
std::string latin1_to_utf8(std::string_view bytes);

std::u32string decode(std::string_view s);
std::string encode(std::u32string_view s);
std::string encode(char32_t cp);

// Length in code points (len() of the host str).
size_t length(std::string_view s);
// Byte offset of code point index n (clamped to the end).
size_t byte_offset(std::string_view s, size_t n);
// s[start:stop] by code point indices, negative indices counted from the end as the host does.
std::string_view slice(std::string_view s, int64_t start, int64_t stop);

// ------------------------------------------------------------------ numbers

// round(x): nearest integer, an exact half to the even neighbour. Throws std::domain_error for
// NaN and std::overflow_error for infinities and values beyond the int64 range.
int64_t round_half_even(double x);
// round(x, ndigits) for a float: correctly rounded on the exact binary value, ties to even.
// Throws std::overflow_error when the rounded value does not fit a double.
double round_half_even(double x, int ndigits);

// repr() of a float: the shortest text that reads back to the same value; positional notation for
// decimal exponents from -4 to 15, otherwise d.ddde+XX; "nan", "inf", "-inf".
std::string repr_float(double x);
// Appends repr_float(x).
void append_repr_float(std::string& out, double x);

// int(s) on a text: true when the host would read s as a decimal integer (white space around,
// a sign, decimal digits of any script, single underscores between digits).
bool is_int_text(std::string_view s);
// float(s) on a text: false when the host would refuse it; otherwise stores the value in out
// ("inf", "nan", "infinity" in any case and overflowing literals give infinities).
bool parse_float(std::string_view s, double& out);
// Value of a decimal digit (str.isdecimal), -1 for other characters.
int decimal_value(char32_t c);

// ------------------------------------------------------------------ character classes

bool is_space(char32_t c);      // str.isspace on one character
bool is_alpha(char32_t c);      // str.isalpha
bool is_decimal(char32_t c);    // str.isdecimal
bool is_digit(char32_t c);      // str.isdigit
bool is_numeric(char32_t c);    // str.isnumeric
bool is_alnum(char32_t c);      // str.isalnum
bool is_upper(char32_t c);      // Uppercase property (str.isupper of a cased letter)
bool is_lower(char32_t c);      // Lowercase property
bool is_titlecase(char32_t c);  // title-case letter (Lt)
bool is_cased(char32_t c);
bool is_case_ignorable(char32_t c);
bool is_printable(char32_t c);  // str.isprintable

// The str methods on whole texts (empty text: false, except is_printable_text: true).
bool is_space_text(std::string_view s);
bool is_alpha_text(std::string_view s);
bool is_decimal_text(std::string_view s);
bool is_digit_text(std::string_view s);
bool is_numeric_text(std::string_view s);
bool is_alnum_text(std::string_view s);
bool is_upper_text(std::string_view s);
bool is_lower_text(std::string_view s);
bool is_title_text(std::string_view s);
bool is_printable_text(std::string_view s);
bool is_ascii_text(std::string_view s);

// ------------------------------------------------------------------ strip and split

// str.strip() / lstrip() / rstrip(): white space as the host defines it.
std::string_view strip(std::string_view s);
std::string_view lstrip(std::string_view s);
std::string_view rstrip(std::string_view s);
// str.strip(chars): any code point of `chars`.
std::string_view strip(std::string_view s, std::string_view chars);
std::string_view lstrip(std::string_view s, std::string_view chars);
std::string_view rstrip(std::string_view s, std::string_view chars);

// str.split(): runs of white space, no empty pieces. maxsplit < 0: no limit.
std::vector<std::string> split(std::string_view s, int64_t maxsplit = -1);
// str.split(sep). Throws std::invalid_argument("empty separator") for an empty sep.
std::vector<std::string> split(std::string_view s, std::string_view sep, int64_t maxsplit = -1);

// str.splitlines(keepends): breaks at \n, \r, \r\n, \v, \f, \x1c-\x1e, \x85, U+2028, U+2029.
std::vector<std::string> splitlines(std::string_view s, bool keepends = false);

// ------------------------------------------------------------------ case mapping (full)

std::string lower(std::string_view s);  // with the final-sigma rule
std::string upper(std::string_view s);
std::string casefold(std::string_view s);
std::string title(std::string_view s);
std::string capitalize(std::string_view s);

// ------------------------------------------------------------------ repr / str

// repr() of a str: quotes chosen as the host does, escapes for non-printable characters. A byte
// that is not UTF-8 shows as \xNN (as in the repr of bytes): the result is always UTF-8.
std::string repr_str(std::string_view s);
void append_repr_str(std::string& out, std::string_view s);
// repr() and str() of a value (lists, tuples, dicts, numbers, None, bools, strings). An Opaque
// value is shown through the installed hooks (see below).
std::string repr(const Value& v);
std::string str(const Value& v);

// How the core shows a host object it holds as Opaque. The binding layer installs hooks that ask
// the host; without them an Opaque shows as "<object at 0x...>" with type name "object".
struct OpaqueHooks {
    std::function<std::string(const Opaque&)> repr;
    std::function<std::string(const Opaque&)> str;
    std::function<std::string(const Opaque&)> type_name;
    // The object read as a number as the host reads one where it wants `want` (see NumberWant):
    // an Int or BigInt value for an integer, a Float for a real; nullopt when the object has no
    // such reading. A reading that fails in the host (its __index__ raises or returns no int)
    // gives the host's own error.
    enum class NumberWant { Index, Real, Any };
    std::function<std::optional<Value>(const Opaque&, NumberWant)> number;
    // The object read as a sequence as the host reads one by len() and indexing: its items (as
    // values) and whether it takes item assignment; nullopt when it is no sequence (a mapping, a
    // number). A reading that fails in the host gives the host's own error.
    std::function<std::optional<std::pair<std::vector<Value>, bool>>(const Opaque&)> sequence;
};
void set_opaque_hooks(OpaqueHooks hooks);
std::string opaque_repr(const Opaque& o);
std::string opaque_str(const Opaque& o);
std::string opaque_type_name(const Opaque& o);
// Host type name of a value ("int", "list", ... or the Opaque object's class name).
std::string type_name(const Value& v);

// A caller's number read as the host reads one. The core's own kinds are read as they are (bool
// stays bool); a host object the core holds as Opaque gives the exact value it carries (HostNumber)
// where that serves the reader, or is asked through the installed hook, so an
// int subclass, numpy's integers or any object with __index__ is an integer and a float subclass
// or any object with __float__ a real, as the host's own functions take them.
//   as_index: what operator.index() takes (bool, int, __index__): the Bool, Int or BigInt value.
//   as_real: what float() takes of a number (bool, int, float, __float__, __index__).
//   as_number: the value read once for a reader of the number kinds: an Opaque integer or real
//     becomes an Int, BigInt or Float value; anything else is given back as it is (its reader
//     then names the fault as before).
// Nullopt where the value is no such number; a host object whose reading fails gives the host's
// own error.
std::optional<Value> as_index(const Value& v);
std::optional<double> as_real(const Value& v);
Value as_number(const Value& v);

// A caller's sequence read as the host reads one: a list or tuple as it is; a host object the core
// holds as Opaque (numpy's arrays, array.array, a range...) through the installed hook, its items
// as values (their numbers then read by the rules above). `assignable` tells whether the host
// object takes item assignment (a list does, a tuple does not). Nullopt where the value is no
// sequence (none, a str, a mapping, a number).
struct Sequence {
    std::vector<Value> items;
    bool assignable = false;
};
std::optional<Sequence> as_sequence(const Value& v);

// ------------------------------------------------------------------ time

// Local time now, formatted with strftime: "%Y-%m-%d %H:%M:%S" (metadata dates).
std::string local_now();
// Local time now as "%Y_%m_%d_%H_%M_%S" (dates in file names).
std::string local_now_for_file_name();
std::string local_now(const char* strftime_format);

}  // namespace orvant::host
