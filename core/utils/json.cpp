/*
 * Writes core Values as JSON text and reads JSON text back into Values. For writing, ValueWriter
 * walks the value tree and drives an Emitter. open pushes the closing bracket onto the Emitter's
 * stack, item or key writes the separator and indent before each entry, and close pops. Strings go
 * through append_quoted, which copies runs of plain ASCII in one piece and escapes the rest. For
 * reading, a generic Parser hands each parsed piece to a ValueBuilder. Its errors become
 * DecodeErrors that carry line, column and position.
 */
#include "utils/json.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "host/host_rules.h"
#include "utils/json_parser.h"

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
        // Indexed by byte, so append_quoted tests each byte with one look-up. Bytes 0x80 and up
        // are false and take the code-point path.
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

// Finite numbers take the host's repr form. NaN and the infinities are written as NaN, Infinity or
// -Infinity only when allow_nan is set; otherwise they raise ValueError.
void append_float(std::string& out, double d, const DumpOptions& o) {
    if (std::isfinite(d)) {
        host::append_repr_float(out, d);
        return;
    }
    if (!o.allow_nan) throw ValueError("Out of range float values are not JSON compliant");
    out += std::isnan(d) ? "NaN" : (d > 0 ? "Infinity" : "-Infinity");
}

class ValueWriter {
public:
    ValueWriter(Emitter& e, const DumpOptions& o) : e_(e), o_(o) {}

    void value(const Value& v) {
        switch (v.kind()) {
            case Value::Kind::None: e_.null(); break;
            case Value::Kind::Bool: e_.boolean(v.as_bool()); break;
            case Value::Kind::Int: e_.integer(v.as_int()); break;
            // A BigInt already holds its decimal digits, so they go out unquoted as they are.
            case Value::Kind::BigInt: e_.raw(v.as_bigint().decimal); break;
            case Value::Kind::Float: e_.number(v.as_float()); break;
            case Value::Kind::Str: e_.string(v.as_str()); break;
            case Value::Kind::List:
            case Value::Kind::Tuple:
                e_.open('[');
                for (const auto& item : v.items()) {
                    e_.item();
                    value(item);
                }
                e_.close();
                break;
            // A grid is written as a list of lists of strings, one inner list per row.
            case Value::Kind::Grid:
                e_.open('[');
                for (const TextGrid::Row row : v.as_grid()) {
                    e_.item();
                    e_.open('[');
                    for (std::string_view cell : row) {
                        e_.item();
                        e_.string(cell);
                    }
                    e_.close();
                }
                e_.close();
                break;
            case Value::Kind::Dict:
                e_.open('{');
                // Each key goes through value_key, which turns a non-string key into key text or
                // rejects it.
                for (const auto& [k, item] : v.as_dict()) {
                    e_.value_key(k);
                    value(item);
                }
                e_.close();
                break;
            case Value::Kind::Opaque: {
                std::optional<Value> stand_in;
                if (o_.opaque) stand_in = o_.opaque(v.as_opaque());
                if (!stand_in)
                    throw TypeError("Object of type " + host::opaque_type_name(v.as_opaque()) +
                                    " is not JSON serializable");
                value(*stand_in);
                break;
            }
        }
    }

private:
    // Both are references: dump_to makes the Emitter and the options outlive the temporary writer.
    Emitter& e_;
    const DumpOptions& o_;
};

// Builds core Values for the parser.
struct ValueBuilder {
    using Node = Value;
    using Array = List;
    using Object = Dict;
    Node null() { return Value(); }
    Node boolean(bool b) { return Value(b); }
    Node real(double d) { return Value(d); }
    // Integers that fit in int64 become Int. from_chars must consume the whole text, so an
    // overflowing one such as 9223372036854775808 fails and is kept as a BigInt with its digits as
    // they came.
    Node integer(std::string_view text) {
        int64_t n = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), n);
        if (r.ec == std::errc() && r.ptr == text.data() + text.size()) return Value(static_cast<long long>(n));
        return Value(BigInt{std::string(text)});  // a leading zero stands alone: already canonical
    }
    Node string(std::string_view s) { return Value(s); }
    Array begin_array() { return List{}; }
    void push(Array& a, Node&& v) { a.items.push_back(std::move(v)); }
    Node end_array(Array&& a) { return Value(std::move(a)); }
    Object begin_object() { return Dict{}; }
    void set(Object& o, std::string_view k, Node&& v) { o.set(k, std::move(v)); }
    Node end_object(Object&& o) { return Value(std::move(o)); }
};

std::string decode_message(const std::string& msg, size_t lineno, size_t colno, size_t pos) {
    return msg + ": line " + std::to_string(lineno) + " column " + std::to_string(colno) + " (char " +
           std::to_string(pos) + ")";
}

}  // namespace

DecodeError::DecodeError(std::string m, std::string_view text, size_t byte_pos)
    : std::runtime_error(""), msg(std::move(m)) {
    // Clamps byte_pos to the text's length, so a position past the end still counts every byte
    // before it.
    std::string_view before = text.substr(0, std::min(byte_pos, text.size()));
    // pos and the column are measured with host::length over the text, not in raw bytes.
    pos = host::length(before);
    lineno = 1;
    size_t last_nl = std::string_view::npos;
    for (size_t k = 0; k < before.size(); ++k)
        if (before[k] == '\n') {
            ++lineno;
            last_nl = k;
        }
    colno = last_nl == std::string_view::npos ? pos + 1 : host::length(before.substr(last_nl + 1)) + 1;
    // The message needs lineno, colno and pos, which are known only after the base is built. So
    // the base starts empty and is assigned the full message here.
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
        // next_code_point moves i past the whole multibyte sequence. start keeps its beginning, so
        // the bytes can be copied unchanged when ASCII is not required.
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
    Emitter e(out, options);
    ValueWriter(e, options).value(v);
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

Value loads(std::string_view text) {
    ValueBuilder b;
    return Parser<ValueBuilder>(text, b).document();
}

// ---------------------------------------------------------------- Emitter

void Emitter::integer(int64_t n) {
    // 24 bytes hold any int64; the longest, -9223372036854775808, takes 20.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out_.append(buf, r.ptr);
}

void Emitter::number(double d) { append_float(out_, d, o_); }

void Emitter::string(std::string_view utf8) { append_quoted(out_, utf8, o_.ensure_ascii); }

// The indent is that many spaces per level, and the level is the stack depth. With indent 2, an
// item at depth 3 starts after a newline and 6 spaces.
void Emitter::newline(size_t level) {
    out_ += '\n';
    out_.append(level * static_cast<size_t>(o_.indent), ' ');
}

void Emitter::open(char bracket) {
    // kMaxDepth caps nesting on write as well, so a value nested too deep gives DepthError instead
    // of unbounded growth.
    if (stack_.size() >= static_cast<size_t>(kMaxDepth)) throw DepthError("maximum nesting depth exceeded while writing JSON");
    out_ += bracket;
    // Pushes the matching closer with the container marked empty; item and close read that flag.
    stack_.push_back({bracket == '[' ? ']' : '}', true});
}

void Emitter::item() {
    Open& top = stack_.back();
    // The first item gets no comma, and with an indent of 0 or more every item begins on its own
    // line. A negative indent keeps everything on one line with ", " between items.
    if (top.empty) {
        top.empty = false;
        if (o_.indent >= 0) newline(stack_.size());
    } else if (o_.indent < 0) {
        out_ += ", ";
    } else {
        out_ += ',';
        newline(stack_.size());
    }
}

void Emitter::close() {
    Open top = stack_.back();
    stack_.pop_back();
    // An empty container closes straight after its opener as [] or {}. A non-empty one with an
    // indent puts its closer on a new line at the parent's depth.
    if (!top.empty && o_.indent >= 0) newline(stack_.size());
    out_ += top.close;
}

void Emitter::key(std::string_view utf8) {
    item();
    append_quoted(out_, utf8, o_.ensure_ascii);
    // The colon is followed by a space in both the compact and the indented form.
    out_ += ": ";
}

void Emitter::float_key(double d) {
    // scratch_ is reused for each float key's text, so it is cleared first. NaN keys follow the
    // same allow_nan rule as values.
    scratch_.clear();
    append_float(scratch_, d, o_);
    key(scratch_);
}

void Emitter::value_key(const Value& k) {
    switch (k.kind()) {
        case Value::Kind::Str: key(k.as_str()); return;
        case Value::Kind::Float: float_key(k.as_float()); return;
        // Non-string keys are written as quoted text: true becomes "true", None "null", and 3 "3".
        case Value::Kind::Bool: key(k.as_bool() ? "true" : "false"); return;
        case Value::Kind::None: key("null"); return;
        case Value::Kind::Int: key(std::to_string(k.as_int())); return;
        case Value::Kind::BigInt: key(k.as_bigint().decimal); return;
        default: throw TypeError("keys must be str, int, float, bool or None, not " + host::type_name(k));
    }
}

}  // namespace orvant::json
