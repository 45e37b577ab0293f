/*
 * Python-style string, number and value helpers working on UTF-8 text held in std::string_view.
 * Character classes and case mappings come from the generated tables in unicode_tables.inc. Code
 * points below U+0800 are looked up in a cached array; the rest are found by binary search. Text
 * is read either leniently (next_code_point turns each bad byte into U+FFFD) or strictly
 * (utf8_sequence rejects it). The repr, str and number readers hand Opaque values to hooks that
 * the host installs. Those hooks sit behind one mutex, which is registered to be held across fork,
 * and every reader copies the hook it needs out under that lock.
 */
#include "host/host_rules.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "host/number_errors.h"
#include "utils/fork_safety.h"

namespace orvant::host {

namespace {

// One entry of kFlagRanges: its flags cover every code point from `first` up to the next entry's
// `first`. lookup_flags takes the last entry whose `first` is at most the code point, so the table
// is read as sorted by `first`.
struct FlagRange {
    char32_t first;
    uint16_t flags;
};
// Maps the code points first..last that sit a whole number of strides past `first` to the code
// point plus `delta`. For example, a run with first 0x100, last 0x12F, stride 2 and delta 1 sends
// 0x100 to 0x101, while 0x101 does not fit the stride and stays unchanged.
struct CaseRun {
    char32_t first;
    char32_t last;
    int32_t stride;
    int32_t delta;
};
// A mapping to as many as three code points; slots of `to` holding zero are unused and are skipped
// when the mapping is copied out.
struct CaseMulti {
    char32_t cp;
    char32_t to[3];
};

#include "host/unicode_tables.inc"

// Bits of the uint16_t flags word kept for each code point; is_alnum tests four of them together.
enum : uint16_t {
    kAlpha = 1 << 0,
    kDecimal = 1 << 1,
    kDigit = 1 << 2,
    kNumeric = 1 << 3,
    kSpace = 1 << 4,
    kUpper = 1 << 5,
    kLower = 1 << 6,
    kTitle = 1 << 7,
    kPrintable = 1 << 8,
    kCased = 1 << 9,
    kCaseIgnorable = 1 << 10,
};

// Every one-byte and two-byte UTF-8 code point falls below this limit, so common text never
// reaches the binary search.
constexpr char32_t kFastLimit = 0x800;

// Returns no flags for anything past U+10FFFF; otherwise upper_bound finds the first range
// starting after c, and the range just before it holds c.
uint16_t lookup_flags(char32_t c) {
    if (c >= 0x110000) return 0;
    auto it = std::upper_bound(std::begin(kFlagRanges), std::end(kFlagRanges), c,
                               [](char32_t v, const FlagRange& r) { return v < r.first; });
    return (it - 1)->flags;
}

// Built once, on first use, from lookup_flags; the initialisation of a function-local static is
// thread-safe in C++11 and later.
const std::array<uint16_t, kFastLimit>& fast_flags() {
    static const std::array<uint16_t, kFastLimit> table = [] {
        std::array<uint16_t, kFastLimit> t{};
        for (char32_t c = 0; c < kFastLimit; ++c) t[c] = lookup_flags(c);
        return t;
    }();
    return table;
}

inline uint16_t flags(char32_t c) { return c < kFastLimit ? fast_flags()[c] : lookup_flags(c); }

// Full case mapping of one code point; returns the number of code points written to out (1..3).
template <size_t NR, size_t NM>
int map_case(char32_t c, const CaseRun (&runs)[NR], const CaseMulti (&multi)[NM], char32_t out[3]) {
    auto m = std::lower_bound(std::begin(multi), std::end(multi), c,
                              [](const CaseMulti& e, char32_t v) { return e.cp < v; });
    if (m != std::end(multi) && m->cp == c && c != 0) {
        int n = 0;
        for (char32_t x : m->to)
            if (x) out[n++] = x;
        return n;
    }
    auto r = std::upper_bound(std::begin(runs), std::end(runs), c,
                              [](char32_t v, const CaseRun& e) { return v < e.first; });
    if (r != std::begin(runs)) {
        --r;
        // upper_bound followed by the step back gives r->first <= c, so the unsigned subtraction
        // cannot wrap.
        if (c <= r->last && (c - r->first) % static_cast<char32_t>(r->stride) == 0) {
            // Widened to int64_t so that a negative delta is added without unsigned wraparound.
            out[0] = static_cast<char32_t>(static_cast<int64_t>(c) + r->delta);
            return 1;
        }
    }
    out[0] = c;
    return 1;
}

// ASCII is handled without the tables. The same holds for upper_one, and title_one and fold_one
// reuse upper and lower for ASCII.
int lower_one(char32_t c, char32_t out[3]) {
    if (c < 0x80) {
        out[0] = (c >= 'A' && c <= 'Z') ? c + 32 : c;
        return 1;
    }
    return map_case(c, kLowerRuns, kLowerMulti, out);
}
int upper_one(char32_t c, char32_t out[3]) {
    if (c < 0x80) {
        out[0] = (c >= 'a' && c <= 'z') ? c - 32 : c;
        return 1;
    }
    return map_case(c, kUpperRuns, kUpperMulti, out);
}
int title_one(char32_t c, char32_t out[3]) {
    if (c < 0x80) return upper_one(c, out);
    return map_case(c, kTitleRuns, kTitleMulti, out);
}
int fold_one(char32_t c, char32_t out[3]) {
    if (c < 0x80) return lower_one(c, out);
    return map_case(c, kFoldRuns, kFoldMulti, out);
}

// Lower case of s[i] where s[i] is a capital sigma: final form after a cased letter (skipping
// case-ignorables) when no cased letter follows (again skipping case-ignorables).
char32_t sigma_lower(const std::u32string& s, size_t i) {
    // Example: in "ΟΔΟΣ" the last Σ follows the cased Ο and nothing comes after it, so it becomes
    // ς (0x3C2). A Σ standing alone has no cased letter before it and becomes σ (0x3C3).
    size_t j = i;
    while (j > 0 && is_case_ignorable(s[j - 1])) --j;
    bool final_sigma = j > 0 && is_cased(s[j - 1]);
    if (final_sigma) {
        size_t k = i + 1;
        while (k < s.size() && is_case_ignorable(s[k])) ++k;
        final_sigma = k == s.size() || !is_cased(s[k]);
    }
    return final_sigma ? 0x3C2 : 0x3C3;
}

void append_mapped(std::string& out, const char32_t* m, int n) {
    for (int k = 0; k < n; ++k) append_utf8(out, m[k]);
}

// Needs the whole decoded string and the index because only capital sigma depends on its
// neighbours. This is why lower, title and capitalize decode to std::u32string first.
int lower_in_context(const std::u32string& s, size_t i, char32_t out[3]) {
    if (s[i] == 0x3A3) {
        out[0] = sigma_lower(s, i);
        return 1;
    }
    return lower_one(s[i], out);
}

// Empty text gives false. Stray bytes reach pred as U+FFFD, since next_code_point decodes them
// that way.
template <class Pred>
bool all_of_text(std::string_view s, Pred pred) {
    if (s.empty()) return false;
    size_t i = 0;
    while (i < s.size())
        if (!pred(next_code_point(s, i))) return false;
    return true;
}

// Code-point set of a strip argument.
std::u32string char_set(std::string_view chars) { return decode(chars); }
// A linear search, done once for each code point tested, over the decoded strip argument.
bool in_set(const std::u32string& set, char32_t c) { return set.find(c) != std::u32string::npos; }

// Byte offset where the code point before `end` starts.
size_t prev_start(std::string_view s, size_t end) {
    // Walks back over continuation bytes (10xxxxxx) and stops at the first other byte, or at
    // offset 0.
    size_t i = end;
    while (i > 0) {
        --i;
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) break;
    }
    return i;
}

template <class Pred>
std::string_view lstrip_if(std::string_view s, Pred pred) {
    // j moves forward only in a scratch copy, so `i` stays at the start of the first code point
    // that fails pred.
    size_t i = 0;
    while (i < s.size()) {
        size_t j = i;
        if (!pred(next_code_point(s, j))) break;
        i = j;
    }
    return s.substr(i);
}

template <class Pred>
std::string_view rstrip_if(std::string_view s, Pred pred) {
    size_t end = s.size();
    while (end > 0) {
        // Example: for "a\x80" with end 2, the walk back stops at 'a' (start 0). Decoding 'a'
        // stops at 1, not 2, so the last byte alone is taken as U+FFFD.
        size_t start = prev_start(s, end);
        size_t j = start;
        char32_t c = next_code_point(s, j);
        if (j != end) {  // a stray continuation byte: decode it as one replacement character
            start = end - 1;
            c = 0xFFFD;
        }
        if (!pred(c)) break;
        end = start;
    }
    return s.substr(0, end);
}

std::mutex& hooks_mutex() {
    static std::mutex m;
    return m;
}
void lock_hooks() { hooks_mutex().lock(); }
void unlock_hooks() { hooks_mutex().unlock(); }
// Initialising this namespace-scope constant runs the registration during static initialisation.
// lock_hooks is given once and unlock_hooks twice.
const bool hooks_held_across_fork = utils::hold_across_fork(&lock_hooks, &unlock_hooks, &unlock_hooks);
OpaqueHooks& hooks() {
    static OpaqueHooks h;
    return h;
}

// Writes exactly `digits` lowercase hex digits, padding with zeros; for example, v = 7 with digits
// = 2 gives "07".
void append_hex(std::string& out, uint32_t v, int digits) {
    static const char* hex = "0123456789abcdef";
    for (int k = digits - 1; k >= 0; --k) out += hex[(v >> (4 * k)) & 0xF];
}

// Declared ahead because append_items and append_repr call each other for nested lists, tuples and
// dicts.
void append_repr(std::string& out, const Value& v);

void append_items(std::string& out, const std::vector<Value>& items) {
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        append_repr(out, items[i]);
    }
}

// Writes the repr of each kind. A one-item tuple gets a trailing comma, as in "(1,)". Dict entries
// appear in the dict's own iteration order. A Grid is shown as a list of lists of string reprs.
void append_repr(std::string& out, const Value& v) {
    switch (v.kind()) {
        case Value::Kind::None: out += "None"; break;
        case Value::Kind::Bool: out += v.as_bool() ? "True" : "False"; break;
        case Value::Kind::Int: out += std::to_string(v.as_int()); break;
        case Value::Kind::BigInt: out += v.as_bigint().decimal; break;
        case Value::Kind::Float: append_repr_float(out, v.as_float()); break;
        case Value::Kind::Str: append_repr_str(out, v.as_str()); break;
        case Value::Kind::List:
            out += '[';
            append_items(out, v.as_list().items);
            out += ']';
            break;
        case Value::Kind::Tuple:
            out += '(';
            append_items(out, v.as_tuple().items);
            if (v.as_tuple().items.size() == 1) out += ',';
            out += ')';
            break;
        case Value::Kind::Dict: {
            out += '{';
            bool first = true;
            for (const auto& [k, val] : v.as_dict()) {
                if (!first) out += ", ";
                first = false;
                append_repr(out, k);
                out += ": ";
                append_repr(out, val);
            }
            out += '}';
            break;
        }
        case Value::Kind::Opaque: out += opaque_repr(v.as_opaque()); break;
        case Value::Kind::Grid: {
            out += '[';
            const TextGrid& g = v.as_grid();
            for (size_t r = 0; r < g.size(); ++r) {
                if (r) out += ", ";
                out += '[';
                const TextGrid::Row row = g[r];
                for (size_t c = 0; c < row.size(); ++c) {
                    if (c) out += ", ";
                    append_repr_str(out, row[c]);
                }
                out += ']';
            }
            out += ']';
            break;
        }
    }
}

// localtime_r and strftime run under utils::time_zone_lock. strftime returns 0 when the text does
// not fit the 128-byte buffer, and the result is then empty.
std::string format_now(const char* fmt) {
    // The precise clock, as Python's datetime.now() reads it: time() may read the kernel's coarse
    // clock, a tick behind, and so name the second before a caller's own reading of "now".
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::time_t t = ts.tv_sec;
    std::tm tm{};
    char buf[128];
    size_t n = 0;
    {
        std::lock_guard<std::mutex> lock(utils::time_zone_lock());
        localtime_r(&t, &tm);
        n = std::strftime(buf, sizeof buf, fmt, &tm);
    }
    return std::string(buf, n);
}

}  // namespace

// ------------------------------------------------------------------ UTF-8

char32_t next_code_point(std::string_view s, size_t& i) {
    // Precondition: i < s.size(). Reads one code point at i and moves i past it. A bad start byte,
    // a missing continuation byte, an overlong form or anything past U+10FFFF gives U+FFFD and
    // moves i by one byte only. Unlike utf8_sequence, it takes three-byte encodings of surrogates
    // as they come.
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    unsigned char b0 = p[i];
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    auto cont = [&](size_t k) { return i + k < n && (p[i + k] & 0xC0) == 0x80; };
    if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
        char32_t c = (char32_t(b0 & 0x1F) << 6) | (p[i + 1] & 0x3F);
        i += 2;
        return c;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
        char32_t c = (char32_t(b0 & 0x0F) << 12) | (char32_t(p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
        // Turns away three-byte overlong forms: for example, E0 80 80 would decode to 0, which is
        // below 0x800.
        if (c >= 0x800) {
            i += 3;
            return c;
        }
    }
    if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
        char32_t c = (char32_t(b0 & 0x07) << 18) | (char32_t(p[i + 1] & 0x3F) << 12) |
                     (char32_t(p[i + 2] & 0x3F) << 6) | (p[i + 3] & 0x3F);
        // Turns away four-byte overlong forms and values past U+10FFFF: F4 90 80 80 decodes to
        // 0x110000 and falls through to U+FFFD.
        if (c >= 0x10000 && c < 0x110000) {
            i += 4;
            return c;
        }
    }
    ++i;
    return 0xFFFD;
}

// Picks 1 to 4 bytes by the size of c. Values from 0x110000 up are written as U+FFFD, which the
// recursive call below writes as three bytes.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        if (c >= 0x110000) c = 0xFFFD;
        if (c < 0x10000) return append_utf8(out, c);
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Skips ASCII bytes one at a time and hands every other byte to utf8_sequence, failing on the
// first sequence it turns away.
bool is_valid_utf8(std::string_view s) {
    size_t bad = 0;
    const char* reason = nullptr;
    for (size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        size_t n = utf8_sequence(s, i, bad, reason);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// Narrows the allowed range of the second byte for each lead byte. E0 needs A0..BF (no overlong
// forms), F0 needs 90..BF, F4 needs 80..8F (nothing past U+10FFFF), and ED is capped at 9F unless
// surrogates are asked for. On failure it returns 0, sets `bad` to the offset of the offending
// byte and sets `reason`. Example: E0 80 80 fails at k = 1 with "invalid continuation byte".
size_t utf8_sequence(std::string_view s, size_t i, size_t& bad, const char*& reason, bool surrogates) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char c = byte(0);
    size_t n;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED && !surrogates) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
    } else {
        // An ASCII byte lands here as well, which is why every caller here skips ASCII before
        // calling.
        bad = 1;
        reason = "invalid start byte";
        return 0;
    }
    for (size_t k = 1; k < n; ++k) {
        if (i + k >= s.size()) {
            bad = k;
            reason = "unexpected end of data";
            return 0;
        }
        unsigned char b = byte(k);
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) {
            bad = k;
            reason = "invalid continuation byte";
            return 0;
        }
    }
    return n;
}

// Each rejected sequence becomes one U+FFFD, and the scan skips `bad` bytes (at least one).
// Example: "c\xE2\x82" "d" fails at 'd' with bad = 2, so E2 82 become a single U+FFFD and 'd' is
// kept.
std::string replace_invalid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        size_t j = i;
        while (j < bytes.size() && static_cast<unsigned char>(bytes[j]) < 0x80) ++j;
        out.append(bytes.data() + i, j - i);
        i = j;
        if (i >= bytes.size()) break;
        size_t bad = 0;
        const char* reason = nullptr;
        size_t n = utf8_sequence(bytes, i, bad, reason);
        if (n) {
            out.append(bytes.data() + i, n);
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            i += std::max<size_t>(bad, 1);
        }
    }
    return out;
}

// Each byte is its own code point, so bytes 0x80..0xFF become two UTF-8 bytes; the reserve is only
// a lower bound.
std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) append_utf8(out, static_cast<unsigned char>(c));
    return out;
}

// Lenient: each byte next_code_point rejects becomes its own U+FFFD.
std::u32string decode(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) out += next_code_point(s, i);
    return out;
}

std::string encode(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) append_utf8(out, c);
    return out;
}

std::string encode(char32_t cp) {
    std::string out;
    append_utf8(out, cp);
    return out;
}

// Counts code points as next_code_point reads them, so each invalid byte counts as one. ASCII
// skips the decoder.
size_t length(std::string_view s) {
    size_t n = 0, i = 0;
    while (i < s.size()) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            ++i;
        } else {
            next_code_point(s, i);
        }
        ++n;
    }
    return n;
}

// Byte offset of the n-th code point, clamped to s.size() when n runs past the end.
size_t byte_offset(std::string_view s, size_t n) {
    size_t i = 0;
    while (n > 0 && i < s.size()) {
        next_code_point(s, i);
        --n;
    }
    return i;
}

// Negative indices count from the end and both ends are clamped to 0..length. Example: "héllo" is
// 6 bytes and 5 code points, and slice(-3, 100) gives a = 2, b = 5; from = 3 (h is 1 byte, é is 2)
// and to = 6, which yields "llo".
std::string_view slice(std::string_view s, int64_t start, int64_t stop) {
    const int64_t len = static_cast<int64_t>(length(s));
    auto norm = [len](int64_t k) {
        if (k < 0) k += len;
        return std::clamp<int64_t>(k, 0, len);
    };
    int64_t a = norm(start), b = norm(stop);
    if (b <= a) return s.substr(0, 0);
    size_t from = byte_offset(s, static_cast<size_t>(a));
    size_t to = from + byte_offset(s.substr(from), static_cast<size_t>(b - a));
    return s.substr(from, to - from);
}

// ------------------------------------------------------------------ numbers

int64_t round_half_even(double x) {
    // NaN and infinities have no integer, so they throw instead of being rounded.
    if (std::isnan(x)) throw NanToInteger("cannot convert float NaN to integer");
    if (std::isinf(x)) throw NumberOverflow("cannot convert float infinity to integer");
    double fl = std::floor(x);
    double diff = x - fl;  // exact for every double
    double r = fl;
    // Ties go to the even neighbour. 2.5 stays 2, 3.5 becomes 4, and for -2.5 floor is -3 and
    // fmod(-3, 2) is -1, so the result is -2.
    if (diff > 0.5 || (diff == 0.5 && std::fmod(fl, 2.0) != 0.0)) r = fl + 1.0;
    // 2^63 is exact as a double; results from 2^63 up do not fit, while -2^63 does.
    if (r < -9223372036854775808.0 || r >= 9223372036854775808.0)
        throw NumberOverflow("rounded value does not fit a 64-bit integer");
    return static_cast<int64_t>(r);
}

// Rounds x to ndigits decimal places, with negative ndigits rounding to tens, hundreds and so on.
// The result is produced as decimal text and parsed back to the nearest double.
double round_half_even(double x, int ndigits) {
    constexpr int kMax = 323;   // beyond this many digits every double is already exact
    constexpr int kMin = -308;  // beyond this every finite double rounds to zero
    if (ndigits > kMax) return x;
    // 0.0 * x keeps the sign, so a negative x gives -0.0.
    if (ndigits < kMin) return 0.0 * x;
    if (x == 0.0 || !std::isfinite(x)) return x;
    std::string text;
    if (ndigits >= 0) {
        char buf[1200];
        auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, ndigits);
        text.assign(buf, res.ptr);
    } else {
        // Exact decimal expansion, then round at the tens/hundreds/... place, ties to even.
        char buf[1600];
        // 1100 fractional digits cover the full exact expansion of any double, since the smallest
        // subnormal has 1074.
        auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 1100);
        std::string exact(buf, res.ptr);
        bool neg = exact[0] == '-';
        if (neg) exact.erase(0, 1);
        size_t dot = exact.find('.');
        std::string ip = exact.substr(0, dot);
        std::string frac = dot == std::string::npos ? "" : exact.substr(dot + 1);
        size_t drop = static_cast<size_t>(-ndigits);
        // Example: x = 7 with ndigits = -2 pads ip to "07". keep is then empty and rest is "07…",
        // which does not round up, so the text is "0e2", which is 0.
        if (drop > ip.size()) ip.insert(0, drop - ip.size(), '0');
        std::string keep = ip.substr(0, ip.size() - drop);
        std::string rest = ip.substr(ip.size() - drop) + frac;
        bool up = false;
        // Example: 1250 with ndigits = -2 gives keep "12" and rest "50…0". That is an exact tie,
        // and since 2 is even the result is 1200; 1350 rounds to 1400.
        if (rest[0] > '5') {
            up = true;
        } else if (rest[0] == '5') {
            bool tail = rest.find_first_not_of('0', 1) != std::string::npos;
            int last = keep.empty() ? 0 : keep.back() - '0';
            up = tail || (last % 2 == 1);
        }
        if (keep.empty()) keep = "0";
        // Carries through trailing nines: "99" rounded up becomes "00" and then "100".
        if (up) {
            size_t k = keep.size();
            while (k > 0) {
                --k;
                if (keep[k] == '9') {
                    keep[k] = '0';
                    if (k == 0) keep.insert(0, "1");
                } else {
                    ++keep[k];
                    break;
                }
            }
        }
        text = (neg ? "-" : "") + keep + "e" + std::to_string(drop);
    }
    double out = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    // Rounding near the top of the double range can yield text such as "2e308", which does not fit
    // a double.
    if (r.ec == std::errc::result_out_of_range || std::isinf(out))
        throw NumberOverflow("rounded value too large to represent");
    return out;
}

// std::to_chars in scientific form with no precision gives the shortest digits that read back to
// x. They are laid out plainly when -4 < decpt <= 16, and with an exponent of at least two digits
// otherwise. Examples: 1e15 gives "1000000000000000.0", 1e16 gives "1e+16", 0.0001 gives "0.0001"
// and 1e-05 gives "1e-05".
void append_repr_float(std::string& out, double x) {
    if (std::isnan(x)) {
        out += "nan";
        return;
    }
    if (std::isinf(x)) {
        out += x < 0 ? "-inf" : "inf";
        return;
    }
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    // buf: [-]d[.ddd]e(+|-)XX
    std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
    bool neg = sci[0] == '-';
    if (neg) sci.remove_prefix(1);
    size_t e = sci.find('e');
    std::string digits;
    digits += sci[0];
    if (e > 1) digits.append(sci.substr(2, e - 2));
    int exp10 = std::atoi(std::string(sci.substr(e + 1)).c_str());
    // strip trailing zeros of the digit string (0.0 keeps "0")
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    int decpt = exp10 + 1;  // value = 0.DIGITS * 10^decpt
    if (neg) out += '-';
    if (decpt > -4 && decpt <= 16) {
        const int nd = static_cast<int>(digits.size());
        if (decpt <= 0) {
            out += "0.";
            out.append(static_cast<size_t>(-decpt), '0');
            out += digits;
        } else if (decpt >= nd) {
            out += digits;
            out.append(static_cast<size_t>(decpt - nd), '0');
            out += ".0";
        } else {
            out.append(digits, 0, static_cast<size_t>(decpt));
            out += '.';
            out.append(digits, static_cast<size_t>(decpt), std::string::npos);
        }
    } else {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1, std::string::npos);
        }
        out += 'e';
        int ex = decpt - 1;
        out += ex < 0 ? '-' : '+';
        int a = ex < 0 ? -ex : ex;
        if (a < 10) out += '0';
        out += std::to_string(a);
    }
}

std::string repr_float(double x) {
    std::string out;
    append_repr_float(out, x);
    return out;
}

// ------------------------------------------------------------------ number literals

int decimal_value(char32_t c) {
    // A non-ASCII decimal digit is valued by walking back to the start of its run. For example,
    // U+0665 walks back to U+0660, which gives 5.
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (!is_decimal(c)) return -1;
    // Decimal digits come in contiguous runs of whole sets of ten, each starting at zero.
    char32_t start = c;
    while (start > 0 && is_decimal(start - 1)) --start;
    return static_cast<int>((c - start) % 10);
}

namespace {

// Reads digits with single underscores between them into ascii; returns false on a misplaced
// underscore. `any` tells whether at least one digit was read.
bool read_digits(const std::u32string& u, size_t& i, std::string& ascii, bool& any) {
    // An underscore is skipped only when a digit came before it and a digit follows it; otherwise
    // reading stops there. Example: in "1__2" reading stops at the first '_', so the caller's end
    // check fails.
    any = false;
    while (i < u.size()) {
        int d = decimal_value(u[i]);
        if (d >= 0) {
            ascii += static_cast<char>('0' + d);
            any = true;
            ++i;
        } else if (u[i] == '_' && any && i + 1 < u.size() && decimal_value(u[i + 1]) >= 0) {
            ++i;
        } else {
            break;
        }
    }
    return true;
}

std::u32string stripped_code_points(std::string_view s) { return decode(strip(s)); }

// The caller's index never passes u.size(), so the subtraction does not wrap. `word` must be
// lowercase ASCII, because only the text side is folded.
bool equals_ignore_ascii_case(const std::u32string& u, size_t from, std::string_view word) {
    if (u.size() - from != word.size()) return false;
    for (size_t k = 0; k < word.size(); ++k) {
        char32_t c = u[from + k];
        if (c >= 'A' && c <= 'Z') c += 32;
        if (c != static_cast<char32_t>(word[k])) return false;
    }
    return true;
}

}  // namespace

// Takes an optional sign and digits from any script, with single underscores between them, after
// surrounding white space is stripped. "  -1_000 " passes, while "" and "+" do not.
bool is_int_text(std::string_view s) {
    std::u32string u = stripped_code_points(s);
    size_t i = 0;
    if (i < u.size() && (u[i] == '+' || u[i] == '-')) ++i;
    std::string ascii;
    bool any = false;
    read_digits(u, i, ascii, any);
    return any && i == u.size();
}

// Unicode digits are rewritten as ASCII into `ascii` so that std::from_chars can parse them. "1."
// and ".5" are accepted, a lone "." is not, and an 'e' must be followed by digits.
bool parse_float(std::string_view s, double& out) {
    std::u32string u = stripped_code_points(s);
    size_t i = 0;
    bool neg = false;
    if (i < u.size() && (u[i] == '+' || u[i] == '-')) neg = u[i++] == '-';
    if (equals_ignore_ascii_case(u, i, "inf") || equals_ignore_ascii_case(u, i, "infinity")) {
        out = neg ? -HUGE_VAL : HUGE_VAL;
        return true;
    }
    if (equals_ignore_ascii_case(u, i, "nan")) {
        out = neg ? -std::nan("") : std::nan("");
        return true;
    }
    std::string ascii = neg ? "-" : "";
    bool int_digits = false, frac_digits = false;
    read_digits(u, i, ascii, int_digits);
    if (i < u.size() && u[i] == '.') {
        ascii += '.';
        ++i;
        read_digits(u, i, ascii, frac_digits);
    }
    if (!int_digits && !frac_digits) return false;
    if (i < u.size() && (u[i] == 'e' || u[i] == 'E')) {
        ascii += 'e';
        ++i;
        if (i < u.size() && (u[i] == '+' || u[i] == '-')) ascii += static_cast<char>(u[i++]);
        bool exp_digits = false;
        read_digits(u, i, ascii, exp_digits);
        if (!exp_digits) return false;
    }
    if (i != u.size()) return false;
    auto r = std::from_chars(ascii.data(), ascii.data() + ascii.size(), out);
    // from_chars leaves `out` untouched when the value is out of range, so strtod reads the text
    // again.
    if (r.ec == std::errc::result_out_of_range)
        out = std::strtod(ascii.c_str(), nullptr);  // overflow: an infinity; underflow: zero
    return true;
}

// ------------------------------------------------------------------ character classes

bool is_space(char32_t c) {
    // ASCII is settled without the table: space, 0x09..0x0D and 0x1C..0x1F.
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
    return flags(c) & kSpace;
}
bool is_alpha(char32_t c) { return flags(c) & kAlpha; }
bool is_decimal(char32_t c) { return flags(c) & kDecimal; }
bool is_digit(char32_t c) { return flags(c) & kDigit; }
bool is_numeric(char32_t c) { return flags(c) & kNumeric; }
bool is_alnum(char32_t c) { return flags(c) & (kAlpha | kDecimal | kDigit | kNumeric); }
bool is_upper(char32_t c) { return flags(c) & kUpper; }
bool is_lower(char32_t c) { return flags(c) & kLower; }
bool is_titlecase(char32_t c) { return flags(c) & kTitle; }
bool is_cased(char32_t c) { return flags(c) & kCased; }
bool is_case_ignorable(char32_t c) { return flags(c) & kCaseIgnorable; }
bool is_printable(char32_t c) { return flags(c) & kPrintable; }

bool is_space_text(std::string_view s) { return all_of_text(s, is_space); }
bool is_alpha_text(std::string_view s) { return all_of_text(s, is_alpha); }
bool is_decimal_text(std::string_view s) { return all_of_text(s, is_decimal); }
bool is_digit_text(std::string_view s) { return all_of_text(s, is_digit); }
bool is_numeric_text(std::string_view s) { return all_of_text(s, is_numeric); }
bool is_alnum_text(std::string_view s) { return all_of_text(s, is_alnum); }
// Unlike the other *_text tests, empty text counts as printable.
bool is_printable_text(std::string_view s) { return s.empty() || all_of_text(s, is_printable); }
bool is_ascii_text(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
}

// Uncased characters are ignored, but at least one uppercase letter is needed: "A1" passes and "1"
// does not. is_lower_text mirrors this.
bool is_upper_text(std::string_view s) {
    bool cased = false;
    size_t i = 0;
    while (i < s.size()) {
        char32_t c = next_code_point(s, i);
        if (is_lower(c) || is_titlecase(c)) return false;
        if (is_upper(c)) cased = true;
    }
    return cased;
}

bool is_lower_text(std::string_view s) {
    bool cased = false;
    size_t i = 0;
    while (i < s.size()) {
        char32_t c = next_code_point(s, i);
        if (is_upper(c) || is_titlecase(c)) return false;
        if (is_lower(c)) cased = true;
    }
    return cased;
}

// Uppercase or titlecase is allowed only after an uncased character, and lowercase only after a
// cased one. "Hello World" passes, while "HEllo" and "hello" do not.
bool is_title_text(std::string_view s) {
    bool cased = false, previous_is_cased = false;
    size_t i = 0;
    while (i < s.size()) {
        char32_t c = next_code_point(s, i);
        if (is_upper(c) || is_titlecase(c)) {
            if (previous_is_cased) return false;
            previous_is_cased = true;
            cased = true;
        } else if (is_lower(c)) {
            if (!previous_is_cased) return false;
            previous_is_cased = true;
            cased = true;
        } else {
            previous_is_cased = false;
        }
    }
    return cased;
}

// ------------------------------------------------------------------ strip and split

std::string_view lstrip(std::string_view s) { return lstrip_if(s, is_space); }
// The strip functions return views into s, so s must outlive the result.
std::string_view rstrip(std::string_view s) { return rstrip_if(s, is_space); }
std::string_view strip(std::string_view s) { return rstrip(lstrip(s)); }

std::string_view lstrip(std::string_view s, std::string_view chars) {
    auto set = char_set(chars);
    return lstrip_if(s, [&](char32_t c) { return in_set(set, c); });
}
std::string_view rstrip(std::string_view s, std::string_view chars) {
    auto set = char_set(chars);
    return rstrip_if(s, [&](char32_t c) { return in_set(set, c); });
}
// The character set is decoded once and shared by both ends.
std::string_view strip(std::string_view s, std::string_view chars) {
    auto set = char_set(chars);
    auto pred = [&](char32_t c) { return in_set(set, c); };
    return rstrip_if(lstrip_if(s, pred), pred);
}

// A run of white space counts as one separator, and white space at either end produces no empty
// pieces. Once maxsplit pieces exist, the rest is appended from its first non-space onwards.
// Example: split("  a b  c ", 1) gives ["a", "b  c "].
std::vector<std::string> split(std::string_view s, int64_t maxsplit) {
    std::vector<std::string> out;
    size_t i = 0;
    const size_t n = s.size();
    while (true) {
        // skip white space
        while (i < n) {
            size_t j = i;
            if (!is_space(next_code_point(s, j))) break;
            i = j;
        }
        if (i >= n) break;
        if (maxsplit >= 0 && static_cast<int64_t>(out.size()) >= maxsplit) {
            out.emplace_back(s.substr(i));  // the rest, as it stands
            break;
        }
        size_t start = i;
        while (i < n) {
            size_t j = i;
            if (is_space(next_code_point(s, j))) break;
            i = j;
        }
        out.emplace_back(s.substr(start, i - start));
    }
    return out;
}

// Empty pieces are kept and the result always holds at least one string, so "a,,b" split on ","
// gives ["a", "", "b"]. A negative maxsplit means no limit.
std::vector<std::string> split(std::string_view s, std::string_view sep, int64_t maxsplit) {
    if (sep.empty()) throw std::invalid_argument("empty separator");
    std::vector<std::string> out;
    size_t start = 0;
    while (maxsplit < 0 || static_cast<int64_t>(out.size()) < maxsplit) {
        size_t k = s.find(sep, start);
        if (k == std::string_view::npos) break;
        out.emplace_back(s.substr(start, k - start));
        start = k + sep.size();
    }
    out.emplace_back(s.substr(start));
    return out;
}

// "\r\n" counts as a single break, and a final break leaves no empty piece. "a\r\nb\n" gives ["a",
// "b"], or with keepends ["a\r\n", "b\n"].
std::vector<std::string> splitlines(std::string_view s, bool keepends) {
    std::vector<std::string> out;
    size_t start = 0, i = 0;
    while (i < s.size()) {
        size_t at = i;
        char32_t c = next_code_point(s, i);
        bool brk = c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || (c >= 0x1C && c <= 0x1E) || c == 0x85 ||
                   c == 0x2028 || c == 0x2029;
        if (!brk) continue;
        if (c == '\r' && i < s.size() && s[i] == '\n') ++i;
        out.emplace_back(s.substr(start, (keepends ? i : at) - start));
        start = i;
    }
    if (start < s.size()) out.emplace_back(s.substr(start));
    return out;
}

// ------------------------------------------------------------------ case mapping

std::string lower(std::string_view s) {
    // Pure ASCII is lowered byte by byte. Other text is decoded whole so that lower_in_context can
    // see a sigma's neighbours.
    std::string out;
    out.reserve(s.size());
    if (is_ascii_text(s)) {
        for (char ch : s) out += (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 32) : ch;
        return out;
    }
    std::u32string u = decode(s);
    char32_t m[3];
    for (size_t i = 0; i < u.size(); ++i) append_mapped(out, m, lower_in_context(u, i, m));
    return out;
}

// Maps one code point at a time with no context; each code point may grow into as many as three.
std::string upper(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    char32_t m[3];
    while (i < s.size()) append_mapped(out, m, upper_one(next_code_point(s, i), m));
    return out;
}

std::string casefold(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    char32_t m[3];
    while (i < s.size()) append_mapped(out, m, fold_one(next_code_point(s, i), m));
    return out;
}

// previous_is_cased is taken from the source code point, not the mapped one. A cased letter after
// an uncased one is titlecased and the rest are lowered, so "hello wORLD" gives "Hello World".
std::string title(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::u32string u = decode(s);
    bool previous_is_cased = false;
    char32_t m[3];
    for (size_t i = 0; i < u.size(); ++i) {
        int n = previous_is_cased ? lower_in_context(u, i, m) : title_one(u[i], m);
        append_mapped(out, m, n);
        previous_is_cased = is_cased(u[i]);
    }
    return out;
}

// Only the first code point is titlecased; all the others are lowered in context.
std::string capitalize(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::u32string u = decode(s);
    char32_t m[3];
    for (size_t i = 0; i < u.size(); ++i) append_mapped(out, m, i == 0 ? title_one(u[i], m) : lower_in_context(u, i, m));
    return out;
}

// ------------------------------------------------------------------ repr / str

void append_repr_str(std::string& out, std::string_view s) {
    // Double quotes are used only when the text holds ' and no "; for example, it's is shown as
    // "it's". Only the chosen quote character is escaped.
    bool has_single = s.find('\'') != std::string_view::npos;
    bool has_double = s.find('"') != std::string_view::npos;
    char quote = (has_single && !has_double) ? '"' : '\'';
    out += quote;
    size_t i = 0;
    while (i < s.size()) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            ++i;
            if (b == static_cast<unsigned char>(quote) || b == '\\') {
                out += '\\';
                out += static_cast<char>(b);
            } else if (b == '\t') {
                out += "\\t";
            } else if (b == '\n') {
                out += "\\n";
            } else if (b == '\r') {
                out += "\\r";
            } else if (b < ' ' || b == 0x7F) {
                out += "\\x";
                append_hex(out, b, 2);
            } else {
                out += static_cast<char>(b);
            }
            continue;
        }
        size_t start = i;
        char32_t c = next_code_point(s, i);
        if (i - start == 1) {
            // A byte that starts no UTF-8 sequence (text that came in as bytes): shown by its
            // value, never copied, so that what this returns is always UTF-8.
            out += "\\x";
            append_hex(out, b, 2);
        } else if (is_printable(c)) {
            out.append(s.substr(start, i - start));
        } else if (c <= 0xFF) {
            out += "\\x";
            append_hex(out, c, 2);
        } else if (c <= 0xFFFF) {
            out += "\\u";
            append_hex(out, c, 4);
        } else {
            out += "\\U";
            append_hex(out, c, 8);
        }
    }
    out += quote;
}

std::string repr_str(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    append_repr_str(out, s);
    return out;
}

std::string repr(const Value& v) {
    std::string out;
    append_repr(out, v);
    return out;
}

// Strings come back as they are and opaque values through the str hook; every other value gives
// its repr.
std::string str(const Value& v) {
    if (v.is_str()) return v.as_str();
    if (v.is_opaque()) return opaque_str(v.as_opaque());
    return repr(v);
}

// Replaces all hooks at once under the mutex that every reader takes.
void set_opaque_hooks(OpaqueHooks h) {
    std::lock_guard<std::mutex> lock(hooks_mutex());
    hooks() = std::move(h);
}

// The hook is copied under the lock and called outside it, so a hook that calls back into these
// functions does not try to relock the non-recursive mutex. With no hook, the Opaque's id is
// printed as a pointer.
std::string opaque_repr(const Opaque& o) {
    std::function<std::string(const Opaque&)> f;
    {
        std::lock_guard<std::mutex> lock(hooks_mutex());
        f = hooks().repr;
    }
    if (f) return f(o);
    char buf[64];
    std::snprintf(buf, sizeof buf, "<object object at %p>", o.id());
    return buf;
}

// With no str hook this falls back to opaque_repr, which has its own fallback.
std::string opaque_str(const Opaque& o) {
    std::function<std::string(const Opaque&)> f;
    {
        std::lock_guard<std::mutex> lock(hooks_mutex());
        f = hooks().str;
    }
    return f ? f(o) : opaque_repr(o);
}

std::string opaque_type_name(const Opaque& o) {
    std::function<std::string(const Opaque&)> f;
    {
        std::lock_guard<std::mutex> lock(hooks_mutex());
        f = hooks().type_name;
    }
    return f ? f(o) : "object";
}

std::string type_name(const Value& v) {
    if (v.is_opaque()) return opaque_type_name(v.as_opaque());
    return v.type_name();
}

namespace {
// Returns nullopt when no number hook is installed.
std::optional<Value> opaque_number(const Opaque& o, OpaqueHooks::NumberWant want) {
    std::function<std::optional<Value>(const Opaque&, OpaqueHooks::NumberWant)> f;
    {
        std::lock_guard<std::mutex> lock(hooks_mutex());
        f = hooks().number;
    }
    return f ? f(o, want) : std::nullopt;
}
}  // namespace

// A host number carries the exact value found as it entered the core (HostNumber): that of an
// integer (what operator.index() takes) serves every reader, any other every reader but the integer
// one, which asks the host (and gets its answer, a refusal for a real). A number without an exact
// value, and any other host object, is asked each time.
std::optional<Value> as_index(const Value& v) {
    // Integral values pass as they are. A host number whose recorded exact value is integral, with
    // `index` set, uses that value. Any other host object is asked through the Index hook.
    if (v.is_integral()) return v;
    if (v.is_opaque() && v.as_opaque().number && v.as_opaque().number->index && v.numeric().is_integral())
        return v.numeric();
    if (v.is_opaque()) return opaque_number(v.as_opaque(), OpaqueHooks::NumberWant::Index);
    return std::nullopt;
}

// A value that is, or carries, a number converts directly; only otherwise is the host asked for a
// Real.
std::optional<double> as_real(const Value& v) {
    const Value& n = v.numeric();
    if (n.is_number()) return n.to_double();
    if (v.is_opaque())
        if (std::optional<Value> r = opaque_number(v.as_opaque(), OpaqueHooks::NumberWant::Real)) return r->to_double();
    return std::nullopt;
}

Value as_number(const Value& v) {
    // numeric() returning another object means v carries its own exact value, and that value is
    // returned.
    if (&v.numeric() != &v) return v.numeric();
    if (v.is_opaque())
        if (std::optional<Value> n = opaque_number(v.as_opaque(), OpaqueHooks::NumberWant::Any)) return std::move(*n);
    return v;
}

// The bool marks lists, true, apart from tuples and grids, false. A Grid is copied into a list of
// rows, each a List of its cells as strings; a host object is read through the sequence hook.
std::optional<Sequence> as_sequence(const Value& v) {
    if (v.is_list()) return Sequence{v.items(), true};
    if (v.is_tuple()) return Sequence{v.items(), false};
    if (v.is_grid()) {
        Sequence out{{}, false};
        for (const auto row : v.as_grid()) {
            List cells;
            for (std::string_view cell : row) cells.items.emplace_back(std::string(cell));
            out.items.emplace_back(std::move(cells));
        }
        return out;
    }
    if (!v.is_opaque()) return std::nullopt;
    std::function<std::optional<std::pair<std::vector<Value>, bool>>(const Opaque&)> f;
    {
        std::lock_guard<std::mutex> lock(hooks_mutex());
        f = hooks().sequence;
    }
    if (!f) return std::nullopt;
    auto read = f(v.as_opaque());
    if (!read) return std::nullopt;
    return Sequence{std::move(read->first), read->second};
}

// ------------------------------------------------------------------ time

std::string local_now() { return format_now("%Y-%m-%d %H:%M:%S"); }
// Underscores in place of spaces, dashes and colons, so the text can go into a file name.
std::string local_now_for_file_name() { return format_now("%Y_%m_%d_%H_%M_%S"); }
std::string local_now(const char* strftime_format) { return format_now(strftime_format); }

}  // namespace orvant::host
