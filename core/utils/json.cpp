#include "utils/json.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "host/host_rules.h"

namespace orvant::json {

namespace {

const char kHex[] = "0123456789abcdef";

void append_u_escape(std::string& out, uint32_t u) {
    char buf[6] = {'\\', 'u', kHex[(u >> 12) & 0xF], kHex[(u >> 8) & 0xF], kHex[(u >> 4) & 0xF], kHex[u & 0xF]};
    out.append(buf, 6);
}

// Characters written as they are inside a string: printable ASCII except '"' and '\'.
struct PlainTable {
    bool ascii_plain[256];
    PlainTable() {
        for (int c = 0; c < 256; ++c) ascii_plain[c] = c >= 0x20 && c <= 0x7E && c != '"' && c != '\\';
    }
};
const PlainTable kPlain;

bool short_escape(std::string& out, unsigned char c) {
    switch (c) {
        case '"': out += "\\\""; return true;
        case '\\': out += "\\\\"; return true;
        case '\n': out += "\\n"; return true;
        case '\r': out += "\\r"; return true;
        case '\t': out += "\\t"; return true;
        case '\b': out += "\\b"; return true;
        case '\f': out += "\\f"; return true;
        default: return false;
    }
}

void append_float(std::string& out, double d, const DumpOptions& o) {
    if (std::isfinite(d)) {
        host::append_repr_float(out, d);
        return;
    }
    if (!o.allow_nan) throw ValueError("Out of range float values are not JSON compliant");
    out += std::isnan(d) ? "NaN" : (d > 0 ? "Infinity" : "-Infinity");
}

std::string key_text(const Value& k, const DumpOptions& o, std::string& scratch) {
    scratch.clear();
    switch (k.kind()) {
        case Value::Kind::Float: append_float(scratch, k.as_float(), o); return scratch;
        case Value::Kind::Bool: return k.as_bool() ? "true" : "false";
        case Value::Kind::None: return "null";
        case Value::Kind::Int: return std::to_string(k.as_int());
        case Value::Kind::BigInt: return k.as_bigint().decimal;
        default:
            throw TypeError("keys must be str, int, float, bool or None, not " + host::type_name(k));
    }
}

class Writer {
public:
    Writer(std::string& out, const DumpOptions& o) : out_(out), o_(o) {}

    void value(const Value& v, int level) {
        switch (v.kind()) {
            case Value::Kind::None: out_ += "null"; break;
            case Value::Kind::Bool: out_ += v.as_bool() ? "true" : "false"; break;
            case Value::Kind::Int: {
                char buf[24];
                auto r = std::to_chars(buf, buf + sizeof buf, v.as_int());
                out_.append(buf, r.ptr);
                break;
            }
            case Value::Kind::BigInt: out_ += v.as_bigint().decimal; break;
            case Value::Kind::Float: append_float(out_, v.as_float(), o_); break;
            case Value::Kind::Str: append_quoted(out_, v.as_str(), o_.ensure_ascii); break;
            case Value::Kind::List:
            case Value::Kind::Tuple: array(v.items(), level); break;
            case Value::Kind::Dict: object(v.as_dict(), level); break;
            case Value::Kind::Opaque: {
                std::optional<Value> stand_in;
                if (o_.opaque) stand_in = o_.opaque(v.as_opaque());
                if (!stand_in)
                    throw TypeError("Object of type " + host::opaque_type_name(v.as_opaque()) +
                                    " is not JSON serializable");
                value(*stand_in, level);
                break;
            }
        }
    }

private:
    void newline(int level) {
        out_ += '\n';
        out_.append(static_cast<size_t>(level) * static_cast<size_t>(o_.indent), ' ');
    }
    void item_separator(int level) {
        if (o_.indent < 0) {
            out_ += ", ";
        } else {
            out_ += ',';
            newline(level);
        }
    }
    void check_depth(int level) {
        if (level >= kMaxDepth) throw DepthError("maximum nesting depth exceeded while writing JSON");
    }

    void array(const std::vector<Value>& items, int level) {
        if (items.empty()) {
            out_ += "[]";
            return;
        }
        check_depth(level);
        out_ += '[';
        if (o_.indent >= 0) newline(level + 1);
        for (size_t i = 0; i < items.size(); ++i) {
            if (i) item_separator(level + 1);
            value(items[i], level + 1);
        }
        if (o_.indent >= 0) newline(level);
        out_ += ']';
    }

    void object(const Dict& d, int level) {
        if (d.empty()) {
            out_ += "{}";
            return;
        }
        check_depth(level);
        out_ += '{';
        if (o_.indent >= 0) newline(level + 1);
        bool first = true;
        for (const auto& [k, v] : d) {
            if (!first) item_separator(level + 1);
            first = false;
            if (k.is_str())
                append_quoted(out_, k.as_str(), o_.ensure_ascii);
            else
                append_quoted(out_, key_text(k, o_, scratch_), o_.ensure_ascii);
            out_ += ": ";
            value(v, level + 1);
        }
        if (o_.indent >= 0) newline(level);
        out_ += '}';
    }

    std::string& out_;
    const DumpOptions& o_;
    std::string scratch_;
};

// ---------------------------------------------------------------- reader

class Reader {
public:
    explicit Reader(std::string_view s) : s_(s) {}

    Value document() {
        if (s_.size() >= 3 && std::memcmp(s_.data(), "\xEF\xBB\xBF", 3) == 0)
            throw DecodeError("Unexpected UTF-8 BOM (decode using utf-8-sig)", s_, 0);
        skip_ws();
        Value v = value(0);
        skip_ws();
        if (i_ != s_.size()) throw DecodeError("Extra data", s_, i_);
        return v;
    }

private:
    bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }
    void skip_ws() {
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
                ++i_;
            else
                break;
        }
    }
    bool word(std::string_view w) {
        if (s_.substr(i_, w.size()) == w) {
            i_ += w.size();
            return true;
        }
        return false;
    }
    [[noreturn]] void expecting_value(size_t pos) { throw DecodeError("Expecting value", s_, pos); }

    Value value(int depth) {
        if (i_ >= s_.size()) expecting_value(i_);
        switch (s_[i_]) {
            case '"': return Value(string());
            case '{': return object(depth + 1);
            case '[': return array(depth + 1);
            case 'n':
                if (word("null")) return Value();
                break;
            case 't':
                if (word("true")) return Value(true);
                break;
            case 'f':
                if (word("false")) return Value(false);
                break;
            case 'N':
                if (word("NaN")) return Value(std::nan(""));
                break;
            case 'I':
                if (word("Infinity")) return Value(HUGE_VAL);
                break;
            case '-':
                if (s_.substr(i_, 9) == "-Infinity") {
                    i_ += 9;
                    return Value(-HUGE_VAL);
                }
                return number();
            default:
                if (s_[i_] >= '0' && s_[i_] <= '9') return number();
        }
        expecting_value(i_);
    }

    static bool digit(char c) { return c >= '0' && c <= '9'; }

    Value number() {
        const size_t start = i_;
        size_t k = i_;
        if (s_[k] == '-') ++k;
        if (k < s_.size() && s_[k] >= '1' && s_[k] <= '9') {
            while (k < s_.size() && digit(s_[k])) ++k;
        } else if (k < s_.size() && s_[k] == '0') {
            ++k;
        } else {
            expecting_value(start);
        }
        bool is_float = false;
        if (k + 1 < s_.size() && s_[k] == '.' && digit(s_[k + 1])) {
            is_float = true;
            k += 2;
            while (k < s_.size() && digit(s_[k])) ++k;
        }
        if (k < s_.size() && (s_[k] == 'e' || s_[k] == 'E')) {
            size_t e = k + 1;
            if (e < s_.size() && (s_[e] == '+' || s_[e] == '-')) ++e;
            if (e < s_.size() && digit(s_[e])) {
                while (e < s_.size() && digit(s_[e])) ++e;
                k = e;
                is_float = true;
            }
        }
        i_ = k;
        std::string_view text = s_.substr(start, k - start);
        if (is_float) {
            double d = 0;
            auto r = std::from_chars(text.data(), text.data() + text.size(), d);
            if (r.ec == std::errc::result_out_of_range) d = std::strtod(std::string(text).c_str(), nullptr);
            return Value(d);
        }
        int64_t n = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), n);
        if (r.ec == std::errc() && r.ptr == text.data() + text.size()) return Value(static_cast<long long>(n));
        // beyond 64 bits: canonical decimal ("-0..." cannot occur here: a leading 0 stands alone)
        return Value(BigInt{std::string(text)});
    }

    static int hex_value(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Four hex digits at p, or -1.
    int32_t hex4(size_t p) const {
        if (p + 4 > s_.size()) return -1;
        int32_t v = 0;
        for (size_t k = p; k < p + 4; ++k) {
            int h = hex_value(s_[k]);
            if (h < 0) return -1;
            v = v * 16 + h;
        }
        return v;
    }

    std::string string() {
        const size_t begin = i_;  // the opening quote
        ++i_;
        std::string out;
        while (true) {
            size_t run = i_;
            while (i_ < s_.size()) {
                unsigned char c = static_cast<unsigned char>(s_[i_]);
                if (c == '"' || c == '\\' || c < 0x20) break;
                ++i_;
            }
            out.append(s_.substr(run, i_ - run));
            if (i_ >= s_.size()) throw DecodeError("Unterminated string starting at", s_, begin);
            char c = s_[i_];
            if (c == '"') {
                ++i_;
                return out;
            }
            if (c != '\\') throw DecodeError("Invalid control character at", s_, i_);
            const size_t esc = i_;
            ++i_;
            if (i_ >= s_.size()) throw DecodeError("Unterminated string starting at", s_, begin);
            char e = s_[i_];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    int32_t u = hex4(i_ + 1);
                    if (u < 0) throw DecodeError("Invalid \\uXXXX escape", s_, i_);
                    i_ += 4;
                    char32_t cp = static_cast<char32_t>(u);
                    if (u >= 0xD800 && u <= 0xDBFF && i_ + 2 < s_.size() && s_[i_ + 1] == '\\' && s_[i_ + 2] == 'u') {
                        int32_t lo = hex4(i_ + 3);
                        if (lo < 0) throw DecodeError("Invalid \\uXXXX escape", s_, i_ + 2);
                        if (lo >= 0xDC00 && lo <= 0xDFFF) {
                            cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (static_cast<char32_t>(lo) - 0xDC00);
                            i_ += 6;
                        }
                    }
                    host::append_utf8(out, cp);
                    break;
                }
                default: throw DecodeError("Invalid \\escape", s_, esc);
            }
            ++i_;
        }
    }

    void check_depth(int depth) {
        if (depth > kMaxDepth) throw DepthError("maximum nesting depth exceeded while reading JSON");
    }

    Value array(int depth) {
        check_depth(depth);
        ++i_;
        List l;
        skip_ws();
        if (at(']')) {
            ++i_;
            return Value(std::move(l));
        }
        while (true) {
            l.items.push_back(value(depth));
            skip_ws();
            if (at(']')) {
                ++i_;
                return Value(std::move(l));
            }
            if (!at(',')) throw DecodeError("Expecting ',' delimiter", s_, i_);
            ++i_;
            skip_ws();
        }
    }

    Value object(int depth) {
        check_depth(depth);
        ++i_;
        Dict d;
        skip_ws();
        if (at('}')) {
            ++i_;
            return Value(std::move(d));
        }
        while (true) {
            if (!at('"')) throw DecodeError("Expecting property name enclosed in double quotes", s_, i_);
            std::string key = string();
            skip_ws();
            if (!at(':')) throw DecodeError("Expecting ':' delimiter", s_, i_);
            ++i_;
            skip_ws();
            Value v = value(depth);
            d.set(std::string_view(key), std::move(v));
            skip_ws();
            if (at('}')) {
                ++i_;
                return Value(std::move(d));
            }
            if (!at(',')) throw DecodeError("Expecting ',' delimiter", s_, i_);
            ++i_;
            skip_ws();
        }
    }

    std::string_view s_;
    size_t i_ = 0;
};

std::string decode_message(const std::string& msg, size_t lineno, size_t colno, size_t pos) {
    return msg + ": line " + std::to_string(lineno) + " column " + std::to_string(colno) + " (char " +
           std::to_string(pos) + ")";
}

}  // namespace

DecodeError::DecodeError(std::string m, std::string_view text, size_t byte_pos)
    : std::runtime_error(""), msg(std::move(m)) {
    std::string_view before = text.substr(0, std::min(byte_pos, text.size()));
    pos = host::length(before);
    lineno = 1;
    size_t last_nl = std::string_view::npos;
    for (size_t k = 0; k < before.size(); ++k)
        if (before[k] == '\n') {
            ++lineno;
            last_nl = k;
        }
    colno = last_nl == std::string_view::npos ? pos + 1 : host::length(before.substr(last_nl + 1)) + 1;
    static_cast<std::runtime_error&>(*this) = std::runtime_error(decode_message(msg, lineno, colno, pos));
}

void append_quoted(std::string& out, std::string_view s, bool ensure_ascii) {
    out += '"';
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        size_t run = i;
        while (i < n && kPlain.ascii_plain[static_cast<unsigned char>(s[i])]) ++i;
        out.append(s.data() + run, i - run);
        if (i >= n) break;
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            if (short_escape(out, c)) continue;
            if (c < 0x20 || ensure_ascii) {
                append_u_escape(out, c);  // other control characters, and DEL when ASCII only
            } else {
                out += static_cast<char>(c);
            }
            continue;
        }
        size_t start = i;
        char32_t cp = host::next_code_point(s, i);
        if (!ensure_ascii) {
            out.append(s.data() + start, i - start);
        } else if (cp >= 0x10000) {
            cp -= 0x10000;
            append_u_escape(out, 0xD800 | (cp >> 10));
            append_u_escape(out, 0xDC00 | (cp & 0x3FF));
        } else {
            append_u_escape(out, cp);
        }
    }
    out += '"';
}

void dump_to(std::string& out, const Value& v, const DumpOptions& options) {
    Writer w(out, options);
    w.value(v, 0);
}

std::string dumps(const Value& v, const DumpOptions& options) {
    std::string out;
    dump_to(out, v, options);
    return out;
}

std::string dumps(const Value& v, int indent, bool ensure_ascii) {
    DumpOptions o;
    o.indent = indent;
    o.ensure_ascii = ensure_ascii;
    return dumps(v, o);
}

Value loads(std::string_view text) { return Reader(text).document(); }

}  // namespace orvant::json
