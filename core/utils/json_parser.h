// The JSON reader, generic over what it builds (core Values, or host objects at the boundary).
//
// A Builder provides
//   using Node = ...;  using Array = ...;  using Object = ...;
//   Node null(); Node boolean(bool); Node real(double);
//   Node integer(std::string_view decimal);        // "-?digits", any length
//   Node string(std::string_view utf8);            // surrogates in their 3-byte form
//   Array begin_array(); void push(Array&, Node&&); Node end_array(Array&&);
//   Object begin_object(); void set(Object&, std::string_view key_utf8, Node&&); Node end_object(Object&&);
// The reader follows the host's json.loads: white space " \t\n\r"; NaN, Infinity, -Infinity;
// strict strings (no raw control characters); surrogate pairs joined, lone surrogates kept;
// the host's error messages and positions.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "host/host_rules.h"
#include "utils/json.h"

namespace orvant::json {

// Recursive-descent reader over one text: i_ is the single cursor that every method advances,
// value() dispatches on the first byte, and each finished scalar, array or object goes straight to
// the builder, so nothing is built twice.
template <class Builder>
class Parser {
public:
    using Node = typename Builder::Node;

    Parser(std::string_view s, Builder& b) : s_(s), b_(b) {}

    // The BOM test comes before white space is skipped, so a leading BOM is always reported at
    // position 0 rather than as "Expecting value".
    Node document() {
        if (s_.size() >= 3 && std::memcmp(s_.data(), "\xEF\xBB\xBF", 3) == 0)
            throw DecodeError("Unexpected UTF-8 BOM (decode using utf-8-sig)", s_, 0);
        skip_ws();
        Node v = value(0);
        skip_ws();
        // Everything after the one value must be white space; for "1 2" the value stops at byte 1,
        // white space moves i_ to 2, and "Extra data" is reported there.
        if (i_ != s_.size()) throw DecodeError("Extra data", s_, i_);
        return v;
    }

private:
    bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }
    // Only these four ASCII bytes count as white space; a form feed or a non-breaking space ends
    // the skip and later fails as unexpected input.
    void skip_ws() {
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
                ++i_;
            else
                break;
        }
    }
    // substr clamps at the end of the text, so a truncated "nul" compares unequal and returns
    // false without moving i_.
    bool word(std::string_view w) {
        if (s_.substr(i_, w.size()) == w) {
            i_ += w.size();
            return true;
        }
        return false;
    }
    [[noreturn]] void expecting_value(size_t pos) { throw DecodeError("Expecting value", s_, pos); }
    static bool digit(char c) { return c >= '0' && c <= '9'; }

    // depth counts the open containers around this value; only object() and array() raise it, so
    // scalars never trip the limit.
    Node value(int depth) {
        if (i_ >= s_.size()) expecting_value(i_);
        switch (s_[i_]) {
            case '"': return b_.string(string());
            case '{': return object(depth + 1);
            case '[': return array(depth + 1);
            case 'n':
                if (word("null")) return b_.null();
                break;
            case 't':
                if (word("true")) return b_.boolean(true);
                break;
            case 'f':
                if (word("false")) return b_.boolean(false);
                break;
            case 'N':
                if (word("NaN")) return b_.real(std::nan(""));
                break;
            case 'I':
                if (word("Infinity")) return b_.real(HUGE_VAL);
                break;
            // A '-' is tried as -Infinity first; "-I" that is not the full word falls to number(),
            // which refuses it at the minus sign.
            case '-':
                if (word("-Infinity")) return b_.real(-HUGE_VAL);
                return number();
            default:
                if (digit(s_[i_])) return number();
        }
        // Every word that did not match in full breaks out to here, so "nul" or "Nan" is reported
        // as "Expecting value" at its first letter.
        expecting_value(i_);
    }

    // Consumes the longest prefix of -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)? and leaves the
    // rest for the caller, so "01" reads 0 and "1." reads 1, each then failing at the caller as
    // extra data or a missing delimiter.
    Node number() {
        const size_t start = i_;
        size_t k = i_;
        // value() has already checked that i_ is inside the text, so this read needs no bound.
        if (s_[k] == '-') ++k;
        if (k < s_.size() && s_[k] >= '1' && s_[k] <= '9') {
            while (k < s_.size() && digit(s_[k])) ++k;
        } else if (k < s_.size() && s_[k] == '0') {
            ++k;
        } else {
            expecting_value(start);
        }
        bool is_float = false;
        // A dot counts only when a digit follows it; otherwise k stays on the dot and the number
        // is an integer.
        if (k + 1 < s_.size() && s_[k] == '.' && digit(s_[k + 1])) {
            is_float = true;
            k += 2;
            while (k < s_.size() && digit(s_[k])) ++k;
        }
        if (k < s_.size() && (s_[k] == 'e' || s_[k] == 'E')) {
            size_t e = k + 1;
            if (e < s_.size() && (s_[e] == '+' || s_[e] == '-')) ++e;
            // An exponent without digits ("1e", "1e+") is not consumed and does not make the
            // number a float; k keeps its place before the 'e'.
            if (e < s_.size() && digit(s_[e])) {
                while (e < s_.size() && digit(s_[e])) ++e;
                k = e;
                is_float = true;
            }
        }
        i_ = k;
        std::string_view text = s_.substr(start, k - start);
        // Integer text goes to the builder unconverted, so integers of any length survive; only
        // the builder decides how to store them.
        if (!is_float) return b_.integer(text);
        double d = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), d);
        // from_chars leaves d untouched when the result is out of range, so strtod supplies the
        // saturated value: "1e400" becomes infinity, "1e-400" becomes zero.
        if (r.ec == std::errc::result_out_of_range) d = std::strtod(std::string(text).c_str(), nullptr);
        return b_.real(d);
    }

    static int hex_value(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    // Four hex digits at p, or -1.
    int32_t hex4(size_t p) const {
        // The four digits must lie entirely inside the text; a short tail returns -1 instead of
        // reading past the end.
        if (p + 4 > s_.size()) return -1;
        int32_t v = 0;
        for (size_t k = p; k < p + 4; ++k) {
            int h = hex_value(s_[k]);
            if (h < 0) return -1;
            v = v * 16 + h;
        }
        return v;
    }

    // The string at i_ (which holds its opening quote): a view into the text when it has no
    // escapes, else into a scratch buffer valid until the next call.
    std::string_view string() {
        // begin keeps the opening quote's position, which both "Unterminated string" errors
        // report.
        const size_t begin = i_;
        ++i_;
        size_t run = i_;
        while (i_ < s_.size()) {
            unsigned char c = static_cast<unsigned char>(s_[i_]);
            // Bytes 0x80 and above pass through unchecked; only the quote, the backslash and raw
            // control bytes stop the fast scan.
            if (c == '"' || c == '\\' || c < 0x20) break;
            ++i_;
        }
        // Fast path: a string with no escapes is returned as a view into the text itself, with
        // nothing copied.
        if (at('"')) {
            ++i_;
            return s_.substr(run, i_ - 1 - run);
        }
        // From the first escape or control byte on, the literal is assembled in scratch_, starting
        // with the plain run already scanned.
        scratch_.assign(s_.substr(run, i_ - run));
        while (true) {
            run = i_;
            while (i_ < s_.size()) {
                unsigned char c = static_cast<unsigned char>(s_[i_]);
                if (c == '"' || c == '\\' || c < 0x20) break;
                ++i_;
            }
            scratch_.append(s_.substr(run, i_ - run));
            if (i_ >= s_.size()) throw DecodeError("Unterminated string starting at", s_, begin);
            char c = s_[i_];
            if (c == '"') {
                ++i_;
                return scratch_;
            }
            // A raw control byte inside the string is refused at its own position, not at the
            // opening quote.
            if (c != '\\') throw DecodeError("Invalid control character at", s_, i_);
            const size_t esc = i_;
            ++i_;
            if (i_ >= s_.size()) throw DecodeError("Unterminated string starting at", s_, begin);
            switch (s_[i_]) {
                case '"': scratch_ += '"'; break;
                case '\\': scratch_ += '\\'; break;
                case '/': scratch_ += '/'; break;
                case 'b': scratch_ += '\b'; break;
                case 'f': scratch_ += '\f'; break;
                case 'n': scratch_ += '\n'; break;
                case 'r': scratch_ += '\r'; break;
                case 't': scratch_ += '\t'; break;
                case 'u': {
                    // The host wants a character after the four digits (the closing quote at
                    // least) before it reads them, and likewise for the second of a pair.
                    int32_t u = i_ + 5 < s_.size() ? hex4(i_ + 1) : -1;
                    // The error points at the 'u', one byte after the backslash.
                    if (u < 0) throw DecodeError("Invalid \\uXXXX escape", s_, i_);
                    // i_ now sits on the last hex digit; the ++i_ after the switch steps past it.
                    i_ += 4;
                    char32_t cp = static_cast<char32_t>(u);
                    if (u >= 0xD800 && u <= 0xDBFF && i_ + 7 < s_.size() && s_[i_ + 1] == '\\' && s_[i_ + 2] == 'u') {
                        int32_t lo = hex4(i_ + 3);
                        if (lo < 0) throw DecodeError("Invalid \\uXXXX escape", s_, i_ + 2);
                        // When the second escape is not a low surrogate, the high surrogate stays
                        // alone and the second escape is read by the next loop turn.
                        if (lo >= 0xDC00 && lo <= 0xDFFF) {
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(lo) - 0xDC00);
                            // Skips the backslash, the 'u' and four digits, leaving i_ on the last
                            // digit of the second escape.
                            i_ += 6;
                        }
                    }
                    host::append_utf8(scratch_, cp);
                    break;
                }
                default: throw DecodeError("Invalid \\escape", s_, esc);
            }
            ++i_;
        }
    }

    // The outermost container has depth 1, so up to kMaxDepth nested levels are read and the next
    // one throws before any further recursion.
    void check_depth(int depth) {
        if (depth > kMaxDepth) throw DepthError("maximum nesting depth exceeded while reading JSON");
    }

    Node array(int depth) {
        check_depth(depth);
        // Steps past '['; the caller has already seen it.
        ++i_;
        auto arr = b_.begin_array();
        skip_ws();
        if (at(']')) {
            ++i_;
            return b_.end_array(std::move(arr));
        }
        while (true) {
            // A trailing comma, as in "[1,]", reaches value() at ']' and fails as "Expecting
            // value".
            b_.push(arr, value(depth));
            skip_ws();
            if (at(']')) {
                ++i_;
                return b_.end_array(std::move(arr));
            }
            if (!at(',')) throw DecodeError("Expecting ',' delimiter", s_, i_);
            ++i_;
            skip_ws();
        }
    }

    Node object(int depth) {
        check_depth(depth);
        ++i_;
        auto obj = b_.begin_object();
        skip_ws();
        if (at('}')) {
            ++i_;
            return b_.end_object(std::move(obj));
        }
        std::string key;
        while (true) {
            // After a comma another name is required, so "{"a":1,}" fails here rather than as a
            // missing value.
            if (!at('"')) throw DecodeError("Expecting property name enclosed in double quotes", s_, i_);
            // string() may return a view into scratch_, which parsing the member's value can
            // overwrite, so the name is copied out first.
            key.assign(string());
            skip_ws();
            if (!at(':')) throw DecodeError("Expecting ':' delimiter", s_, i_);
            ++i_;
            skip_ws();
            Node v = value(depth);
            // Repeated names are passed to the builder as they come; which value survives is the
            // builder's rule.
            b_.set(obj, key, std::move(v));
            skip_ws();
            if (at('}')) {
                ++i_;
                return b_.end_object(std::move(obj));
            }
            if (!at(',')) throw DecodeError("Expecting ',' delimiter", s_, i_);
            ++i_;
            skip_ws();
        }
    }

    // A view only: the text must outlive the parser, and string() can return views into it.
    std::string_view s_;
    Builder& b_;
    size_t i_ = 0;
    std::string scratch_;
};

}  // namespace orvant::json
