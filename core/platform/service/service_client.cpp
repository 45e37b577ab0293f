#include "platform/service/service_client.h"

#include <curl/curl.h>
#include <libxml/HTMLparser.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>

#include "utils/base64.h"
#include "utils/file_utils.h"
#include "utils/json.h"

namespace orvant::service {

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
    char* out = nullptr;
    if (curl_url_get(u, part, &out, flags) != CURLUE_OK || !out) return {};
    std::string s(out);
    curl_free(out);
    return s;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code point that starts at `s[i]` and its length in bytes; a byte that starts no valid
// UTF-8 sequence stands for itself (code point -1).
std::pair<long, size_t> code_point(std::string_view s, size_t i) {
    auto b = static_cast<unsigned char>(s[i]);
    size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return {-1, 1};
    long cp = len == 1 ? b : len == 2 ? (b & 0x1f) : len == 3 ? (b & 0x0f) : (b & 0x07);
    for (size_t k = 1; k < len; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xc0) != 0x80) return {-1, 1};
        cp = (cp << 6) | (c & 0x3f);
    }
    return {cp, len};
}

std::string u_escape(unsigned unit, bool upper) {
    char buf[8];
    std::snprintf(buf, sizeof buf, upper ? "\\u%04X" : "\\u%04x", unit);
    return buf;
}

// HTML's names for ASCII punctuation (HTML4's five and the ones HTML5 adds); the names of other
// characters come from libxml2's table.
struct NamedCharacter {
    char c;
    const char* names;  // space-separated
};
constexpr NamedCharacter kAsciiNames[] = {
    {'&', "amp AMP"}, {'<', "lt LT"}, {'>', "gt GT"}, {'"', "quot QUOT"}, {'\'', "apos"},
    {'!', "excl"}, {'#', "num"}, {'$', "dollar"}, {'%', "percnt"}, {'(', "lpar"}, {')', "rpar"},
    {'*', "ast midast"}, {'+', "plus"}, {',', "comma"}, {'.', "period"}, {'/', "sol"}, {':', "colon"},
    {';', "semi"}, {'=', "equals"}, {'?', "quest"}, {'@', "commat"}, {'[', "lsqb lbrack"}, {'\\', "bsol"},
    {']', "rsqb rbrack"}, {'^', "Hat"}, {'_', "lowbar UnderBar"}, {'`', "grave DiacriticalGrave"},
    {'{', "lcub lbrace"}, {'|', "verbar vert VerticalLine"}, {'}', "rcub rbrace"}, {'\t', "Tab"},
    {'\n', "NewLine"},
};

// The named references of a character: "&name;", and for the names HTML4 had, also without the
// semicolon (as HTML parsers still read them).
void add_named_references(long cp, std::vector<std::string>& out) {
    for (const NamedCharacter& n : kAsciiNames) {
        if (cp != static_cast<unsigned char>(n.c)) continue;
        std::string_view names = n.names;
        for (size_t i = 0; i < names.size();) {
            size_t end = std::min(names.find(' ', i), names.size());
            std::string name(names.substr(i, end - i));
            out.push_back("&" + name + ";");
            if (cp == '&' || cp == '<' || cp == '>' || cp == '"') out.push_back("&" + name);
            i = end + 1;
        }
        return;
    }
    if (cp >= 0xa0)
        if (const htmlEntityDesc* e = htmlEntityValueLookup(static_cast<unsigned>(cp)); e && e->name)
            out.push_back(std::string("&") + e->name + ";");
}

// The ways one character of a secret may be written in a text that carries it: as its bytes,
// "+" for a space (forms, queries), its JSON escapes and its named HTML or XML references.
// Percent-encoding of any of these bytes and JSON escaping, at any depth, are read byte by byte
// (Secrets::Reader), and numeric character references by their value, so none needs an entry here.
std::vector<std::string> spellings(std::string_view bytes, long cp) {
    std::vector<std::string> out{std::string(bytes)};
    if (cp < 0) return out;
    if (cp == ' ') out.emplace_back("+");
    switch (cp) {
        case '"': out.emplace_back("\\\""); break;
        case '\\': out.emplace_back("\\\\"); break;
        case '/': out.emplace_back("\\/"); break;
        case '\b': out.emplace_back("\\b"); break;
        case '\f': out.emplace_back("\\f"); break;
        case '\n': out.emplace_back("\\n"); break;
        case '\r': out.emplace_back("\\r"); break;
        case '\t': out.emplace_back("\\t"); break;
        default: break;
    }
    for (bool upper : {false, true}) {
        if (cp < 0x10000) {
            out.push_back(u_escape(unsigned(cp), upper));
        } else {
            long v = cp - 0x10000;
            out.push_back(u_escape(unsigned(0xd800 + (v >> 10)), upper) + u_escape(unsigned(0xdc00 + (v & 0x3ff)), upper));
        }
    }
    add_named_references(cp, out);
    return out;
}

}  // namespace

// Reads the bytes a text stands for under any depth of percent-encoding ("%2F", "%252F",
// "%25252F", ...) and of JSON escaping, where each depth escapes every backslash again and puts
// one before a quote (and perhaps a slash): a backslash is 2^n backslashes, a quote or a slash
// follows 2^n - 1 of them. The backslashes of one escape are percent-encoded alike, or not at all.
// A run of backslashes is measured once and remembered, so that looking for a secret from every
// place in a long run costs no more than reading the run once.
class Secrets::Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    std::string_view text() const { return text_; }

    // One byte the text at a place stands for, and where it ends.
    struct Read {
        char byte;
        size_t end;
    };

    // The ASCII character a numeric character reference at `pos` names ("&#37;", "&#x25", leading
    // zeros allowed, the semicolon too), read as the text's own character there; else that
    // character itself. `ran_out` is set when the text ends inside such a reference.
    Read character(size_t pos, bool& ran_out) const {
        constexpr size_t kMostDigits = 8;
        if (text_[pos] != '&') return {text_[pos], pos + 1};
        size_t at = pos + 1;
        if (at >= text_.size() || text_[at] != '#') {
            if (at >= text_.size()) ran_out = true;
            return {'&', pos + 1};
        }
        ++at;
        const bool hex = at < text_.size() && (text_[at] == 'x' || text_[at] == 'X');
        if (hex) ++at;
        long value = 0;
        size_t digits = 0;
        for (; at < text_.size() && digits < kMostDigits; ++at, ++digits) {
            const int d = hex ? hex_value(text_[at]) : (text_[at] >= '0' && text_[at] <= '9' ? text_[at] - '0' : -1);
            if (d < 0) break;
            value = value * (hex ? 16 : 10) + d;
        }
        if (at >= text_.size()) ran_out = true;
        if (digits == 0 || value <= 0 || value >= 0x80) return {'&', pos + 1};
        if (at < text_.size() && text_[at] == ';') ++at;
        return {static_cast<char>(value), at};
    }

    // The bytes the text at `pos` stands for besides the "%"s of a percent-encoding: itself, the
    // character a numeric reference names, and what a percent-encoding at any depth decodes to
    // (its characters themselves maybe such references). `ran_out` is set when the text ends
    // inside an escape.
    size_t reads(size_t pos, std::array<Read, 3>& out, bool& ran_out) const {
        size_t n = 0;
        out[n++] = {text_[pos], pos + 1};
        const Read first = character(pos, ran_out);
        if (first.end != pos + 1) out[n++] = first;
        if (first.byte == '%')
            percent_run(first.end, ran_out, [&](char c, size_t end) {
                if (c != '%') out[n++] = {c, end};
            });
        return n;
    }

    // Calls `found(byte, end)` for each byte the percent-encoding whose "%" ends at `at` decodes
    // to, at each depth: "%" for each "25" ("%2525" is a "%" twice encoded, or once and then "25"),
    // then the last byte.
    template <class Found>
    void percent_run(size_t at, bool& ran_out, Found&& found) const {
        for (;;) {
            if (at >= text_.size()) {
                ran_out = true;
                return;
            }
            const Read hi = character(at, ran_out);
            if (hex_value(hi.byte) < 0) return;
            if (hi.end >= text_.size()) {
                ran_out = true;
                return;
            }
            const Read lo = character(hi.end, ran_out);
            if (hex_value(lo.byte) < 0) return;
            const char c = static_cast<char>(hex_value(hi.byte) * 16 + hex_value(lo.byte));
            found(c, lo.end);
            if (c != '%') return;
            at = lo.end;  // "%25": a "%" here, or the start of a deeper encoding
        }
    }

    // Appends every place where byte `b` ends when it is read at `pos`; `then` is the byte read
    // next (0: not known), which spares the places no such byte can follow.
    void ends(size_t pos, char b, char then, std::vector<size_t>& out, bool& ran_out) {
        if (pos >= text_.size()) {
            ran_out = true;
            return;
        }
        std::array<Read, 3> r;
        if (b == '\\' || b == '"' || b == '/') {
            size_t size = 0;
            const size_t count = backslashes(pos, size, ran_out);
            if (b == '\\') {
                // Inside the run only what reads through a backslash may follow: a quote or a slash
                // only 2^n - 1 backslashes before the run's end.
                const bool inside =
                    then == 0 || then == '\\' || then == '"' || then == '/' || (then == '%' && size > 1);
                const bool quote = then == '"' || then == '/';
                for (size_t n = 1; n <= count; n *= 2)
                    if (n == count || (inside && (!quote || ((count - n) & (count - n + 1)) == 0)))
                        out.push_back(pos + n * size);
                return;
            }
            if ((count & (count + 1)) != 0) return;  // not 2^n - 1 backslashes before it
            const size_t at = pos + count * size;
            if (at >= text_.size()) {
                ran_out = true;
                return;
            }
            for (size_t k = 0, n = reads(at, r, ran_out); k < n; ++k)
                if (r[k].byte == b) out.push_back(r[k].end);
            return;
        }
        for (size_t k = 0, n = reads(pos, r, ran_out); k < n; ++k)
            if (r[k].byte == b) out.push_back(r[k].end);
        if (b == '%') {
            const Read first = character(pos, ran_out);
            if (first.byte == '%')
                percent_run(first.end, ran_out, [&](char c, size_t end) {
                    if (c == '%') out.push_back(end);
                });
        }
    }

    // Scratch lists of places, kept to spare allocations.
    std::vector<size_t> a, b;

private:
    // The backslashes from `pos` on, each written the same way (as itself, or percent-encoded to
    // the same depth): their number, and in `size` the bytes each takes.
    size_t backslashes(size_t pos, size_t& size, bool& ran_out) {
        for (const Run& run : runs_)
            if (run.size && pos >= run.start && pos < run.end && (pos - run.start) % run.size == 0) {
                size = run.size;
                if (run.to_end) ran_out = true;
                return (run.end - pos) / run.size;
            }
        std::array<Read, 3> r;
        bool cut = false;
        size = 0;
        for (size_t k = 0, n = reads(pos, r, cut); k < n; ++k)
            if (r[k].byte == '\\') size = r[k].end - pos;
        if (size == 0) {
            if (cut) ran_out = true;
            return 0;
        }
        size_t at = pos + size, count = 1;
        while (at < text_.size()) {
            bool more = false;
            for (size_t k = 0, n = reads(at, r, cut); k < n; ++k)
                if (r[k].byte == '\\' && r[k].end - at == size) more = true;
            if (!more) break;
            at += size;
            ++count;
        }
        const bool to_end = cut || at >= text_.size();
        if (to_end) ran_out = true;
        runs_[next_run_++ % runs_.size()] = {pos, at, size, to_end};
        return count;
    }

    struct Run {
        size_t start = 0, end = 0, size = 0;
        bool to_end = false;  // the text ends in it, or right after it
    };
    std::string_view text_;
    std::array<Run, 4> runs_{};
    size_t next_run_ = 0;
};

namespace {

// Appends to `ends` every place where `spelling` ends when it is read from the text at `pos`,
// each of its bytes as the reader reads one. `ran_out` is set when the text ends in the middle
// of it.
void spelling_ends(Secrets::Reader& reader, size_t pos, std::string_view spelling, std::vector<size_t>& ends,
                   bool& ran_out) {
    std::vector<size_t>& cur = reader.a;
    std::vector<size_t>& next = reader.b;
    cur.assign(1, pos);
    for (size_t i = 0; i < spelling.size(); ++i) {
        next.clear();
        const char then = i + 1 < spelling.size() ? spelling[i + 1] : 0;
        for (size_t p : cur) reader.ends(p, spelling[i], then, next, ran_out);
        if (next.empty()) return;
        if (next.size() > 1) {
            std::sort(next.begin(), next.end());
            next.erase(std::unique(next.begin(), next.end()), next.end());
        }
        cur.swap(next);
    }
    ends.insert(ends.end(), cur.begin(), cur.end());
}

// Appends to `ends` every position where a numeric character reference to `cp` ends when it is
// read from the text at `pos`: "&#" and decimal digits, or "&#x" (either case) and hexadecimal
// ones, leading zeros allowed, then ";" or nothing (as HTML parsers read one without it). Its
// bytes are read as the reader reads them.
void reference_ends(Secrets::Reader& reader, size_t pos, long cp, std::vector<size_t>& ends, bool& ran_out) {
    const std::string_view text = reader.text();
    if (pos < text.size() && text[pos] != '&' && text[pos] != '%') return;
    constexpr int kMaxDigits = 10;
    // stage 0: "&", 1: "#", 2: "x" or the first digit, 3: further digits
    struct State {
        size_t pos;
        int stage;
        int base;
        long value;
        int digits;
    };
    std::vector<State> todo{{pos, 0, 10, 0, 0}};
    std::array<Secrets::Reader::Read, 3> r;
    while (!todo.empty()) {
        State s = todo.back();
        todo.pop_back();
        if (s.stage == 3 && s.value == cp) ends.push_back(s.pos);
        if (s.pos >= text.size()) {
            if (s.stage < 3 || s.value != cp) ran_out = true;
            continue;
        }
        const size_t n = reader.reads(s.pos, r, ran_out);
        for (size_t k = 0; k < n; ++k) {
            const char c = r[k].byte;
            const size_t next = r[k].end;
            if (s.stage == 0) {
                if (c == '&') todo.push_back({next, 1, 10, 0, 0});
            } else if (s.stage == 1) {
                if (c == '#') todo.push_back({next, 2, 10, 0, 0});
            } else if (s.stage == 2 && (c == 'x' || c == 'X') && s.base == 10) {
                todo.push_back({next, 2, 16, 0, 0});
            } else if (s.stage == 3 && c == ';') {
                if (s.value == cp) ends.push_back(next);
            } else {
                const int d = s.base == 16 ? hex_value(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
                if (d >= 0 && s.digits < kMaxDigits && s.value <= cp)
                    todo.push_back({next, 3, s.base, s.value * s.base + d, s.digits + 1});
            }
        }
    }
}

// Bytes that make up words: letters, digits, "_" and every byte of a non-ASCII character.
bool word_byte(char c) {
    auto b = static_cast<unsigned char>(c);
    return b >= 0x80 || std::isalnum(b) || c == '_';
}

// Whether the text before `at` ends in a word character that is not the last one of an escape
// ("%2F", "%252F", "\u00e4", "\n").
bool word_before(std::string_view text, size_t at) {
    if (at == 0 || !word_byte(text[at - 1])) return false;
    auto hex_run = [&](size_t from, size_t n) {
        for (size_t k = from; k < from + n; ++k)
            if (hex_value(text[k]) < 0) return false;
        return true;
    };
    // the last digit of a percent-encoding at any depth ("%22", "%2522", "%252522", ...)
    if (at >= 3 && hex_run(at - 2, 2)) {
        constexpr size_t kLookBack = 64;  // "25"s: one deeper still is taken for an escape as well
        size_t k = at - 2;                // where the last two digits start
        for (size_t pairs = 0; k >= 3 && text[k - 2] == '2' && text[k - 1] == '5'; k -= 2)
            if (++pairs > kLookBack) return false;
        if (text[k - 1] == '%') return false;
    }
    if (at >= 6 && text[at - 6] == '\\' && text[at - 5] == 'u' && hex_run(at - 4, 4)) return false;
    if (at >= 2 && text[at - 2] == '\\') return false;
    return true;
}

bool word_at(std::string_view text, size_t at) { return at < text.size() && word_byte(text[at]); }

// The first `limit` bytes of `s` at most, without splitting a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view s, size_t limit) {
    if (s.size() <= limit) return s;
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xc0) == 0x80) --end;
    return s.substr(0, end);
}

// The service's message in an error body, or an empty text when the body has none.
std::string json_message(const std::string& body) {
    try {
        Value v = json::loads(body);
        if (v.is_dict()) {
            const Dict& d = v.as_dict();
            const Value* e = d.find("error");
            if (e && e->is_dict()) {
                const Value* code = e->as_dict().find("code");
                const Value* message = e->as_dict().find("message");
                std::string out;
                if (code && code->is_str()) out = code->as_str();
                if (message && message->is_str()) out += (out.empty() ? "" : ": ") + message->as_str();
                if (!out.empty()) return out;
            }
            if (e && e->is_str()) return e->as_str();
            for (const char* key : {"message", "detail", "reason"})
                if (const Value* m = d.find(key); m && m->is_str()) return m->as_str();
        }
    } catch (const std::exception&) {
    }
    return {};
}

constexpr size_t kExcerptBytes = 200;

std::string printable(std::string s) {
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return s;
}

}  // namespace

// --- secrets ---

void Secrets::add(std::string_view secret) {
    if (secret.empty()) return;
    Pattern p;
    size_t longest_all = 0;
    for (size_t i = 0; i < secret.size();) {
        auto [cp, len] = code_point(secret, i);
        p.units.push_back({spellings(secret.substr(i, len), cp), cp});
        size_t longest = cp >= 0 ? kLongestReference : 0;
        for (const std::string& s : p.units.back().spellings) longest = std::max(longest, s.size());
        longest_all += longest;
        i += len;
    }
    // Every byte percent-encoded twice; a deeper spelling that an excerpt's window cuts is
    // replaced as one the text ends inside.
    p.longest = 5 * longest_all;
    p.bounded = p.units.size() < kShortSecret;
    for (const std::string& s : p.units.front().spellings) p.first[static_cast<unsigned char>(s[0])] = true;
    p.first['%'] = true;
    p.first['\\'] = true;
    if (p.units.front().cp >= 0) p.first['&'] = true;
    patterns_.push_back(std::move(p));
}

void Secrets::add_basic(std::string_view user, std::string_view password, bool user_is_secret) {
    if (user_is_secret) add(user);
    add(password);
    if (!(user_is_secret && !user.empty()) && password.empty()) return;  // nothing secret to encode
    std::string token = utils::base64_encode(std::string(user) + ":" + std::string(password));
    add(token);
    while (!token.empty() && token.back() == '=') token.pop_back();
    add(token);
}

void Secrets::match(const Pattern& p, Reader& reader, size_t at, bool partial, std::vector<size_t>& ends) {
    ends.clear();
    std::vector<size_t> cur{at}, next;
    size_t shown = 0;  // most characters seen before `text` ran out
    for (size_t unit = 0; unit < p.units.size(); ++unit) {
        next.clear();
        bool ran_out = false;
        for (size_t pos : cur) {
            for (const std::string& s : p.units[unit].spellings) spelling_ends(reader, pos, s, next, ran_out);
            if (p.units[unit].cp >= 0) reference_ends(reader, pos, p.units[unit].cp, next, ran_out);
        }
        if (ran_out) shown = std::max(shown, unit);
        if (next.empty()) {
            const size_t enough = std::min<size_t>(4, std::max<size_t>(1, p.units.size() / 2));
            if (partial && shown >= enough) ends.push_back(reader.text().size());
            return;
        }
        std::sort(next.begin(), next.end());
        next.erase(std::unique(next.begin(), next.end()), next.end());
        cur.swap(next);
    }
    ends = std::move(cur);
}

size_t Secrets::match_at(Reader& reader, size_t at, bool joined, bool partial) const {
    const std::string_view text = reader.text();
    size_t best = std::string::npos;
    std::vector<size_t> ends;
    for (const Pattern& p : patterns_) {
        if (!p.first[static_cast<unsigned char>(text[at])]) continue;
        if (p.bounded && !joined && word_before(text, at)) continue;
        match(p, reader, at, partial, ends);
        // A short secret ends where a word does, or where another secret follows it at once.
        for (auto e = ends.rbegin(); e != ends.rend(); ++e) {
            if (*e <= at) break;
            if (best != std::string::npos && *e <= best) break;
            if (!p.bounded || !word_at(text, *e) || followed_by_secret(reader, *e, partial)) {
                best = *e;
                break;
            }
        }
    }
    return best;
}

bool Secrets::followed_by_secret(Reader& reader, size_t at, bool partial) const {
    std::vector<size_t> ends;
    for (const Pattern& p : patterns_) {
        if (!p.first[static_cast<unsigned char>(reader.text()[at])]) continue;
        match(p, reader, at, partial, ends);
        if (!ends.empty() && ends.back() > at) return true;
    }
    return false;
}

std::string Secrets::scrub(std::string_view text, bool partial_at_end) const {
    if (patterns_.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    size_t last_end = std::string::npos;  // where the last replaced secret ended
    Reader reader(text);
    for (size_t i = 0; i < text.size();) {
        size_t best = match_at(reader, i, i == last_end, partial_at_end);
        if (best == std::string::npos) {
            out += text[i++];
        } else {
            out += "***";
            i = last_end = best;
        }
    }
    return out;
}

std::string Secrets::redact(std::string_view text) const { return scrub(text, false); }

std::string Secrets::redact_excerpt(std::string_view text, size_t limit) const {
    size_t window = limit;
    for (const Pattern& p : patterns_) window = std::max(window, limit + p.longest);
    std::string shown = scrub(utf8_prefix(text, window), true);
    if (shown.size() <= limit) return shown;
    return scrub(utf8_prefix(shown, limit), true);
}

std::string redact(std::string_view text, const std::vector<std::string>& secrets) {
    Secrets s;
    for (const std::string& secret : secrets) s.add(secret);
    return s.redact(text);
}

// --- origins ---

std::string origin_of(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        throw ServiceError("not an absolute http or https address: " + url);
    std::string scheme = lower(url_part(u.get(), CURLUPART_SCHEME));
    std::string host = lower(url_part(u.get(), CURLUPART_HOST));
    std::string port = url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if ((scheme != "http" && scheme != "https") || host.empty())
        throw ServiceError("not an absolute http or https address: " + url);
    return scheme + "://" + host + ":" + port;
}

// --- the client ---

Client::Client(std::string what, std::string base_url, Transport transport, Sender sender)
    : what_(std::move(what)), base_(std::move(base_url)), transport_(std::move(transport)), sender_(std::move(sender)) {
    while (!base_.empty() && base_.back() == '/') base_.pop_back();
    try {
        origin_ = origin_of(base_);
    } catch (const ServiceError&) {
        // Only requests with credentials need the origin; the first one says what is wrong.
    }
}

http::Response Client::exchange(http::Request request, Auth auth) const {
    if (auth == Auth::credentials) {
        if (origin_.empty()) origin_of(base_);  // throws: the address is not one credentials can be bound to
        std::string target;
        try {
            target = origin_of(request.url);
        } catch (const ServiceError&) {
        }
        if (target != origin_)
            throw ServiceError(what_ + ": the service named an address on another host; credentials are not sent there");
        request.follow_redirects = false;
        for (const auto& h : credential_headers_) request.headers.push_back(h);
    }
    request.ca_file = transport_.ca_file;
    request.max_body_bytes = transport_.max_response_bytes;
    request.timeout_ms = transport_.timeout_ms;
    request.timeout_seconds = 0;
    request.headers.emplace_back("Expect", "");  // no 100-continue round trip for large bodies
    try {
        return sender_ ? sender_(request) : http::send(request);
    } catch (const http::ResponseTooLargeError& e) {
        throw ResponseTooLargeError(what_ + ": " + redact(e.what()));
    } catch (const http::Timeout& e) {
        std::string detail = redact(e.what());
        throw TimeoutFailure(what_ + ": " + detail, detail);
    } catch (const http::TransportError& e) {
        std::string detail = redact(e.what());
        throw ConnectionFailure(what_ + ": " + detail, detail);
    }
}

http::Response Client::send(http::Request request, Auth auth) const {
    http::Response response = exchange(std::move(request), auth);
    if (response.status >= 300 || response.status < 200) {
        std::string text = what_ + " failed with status " + std::to_string(response.status);
        std::string message = error_message(response.body);
        if (!message.empty()) text += ": " + message;
        if (response.status == 401 || response.status == 403) throw AuthenticationError(response.status, text);
        if (response.status == 404) throw NotFoundError(response.status, text);
        throw HttpResponseError(response.status, text);
    }
    return response;
}

Value Client::json_object(const http::Response& response) const {
    Value v;
    try {
        v = json::loads(response.body);
    } catch (const std::exception& e) {
        throw ResponseDecodeError(what_ + " gave an answer that is not JSON: " + redact(e.what()));
    }
    if (!v.is_dict()) throw ResponseDecodeError(what_ + " gave an answer that is not a JSON object");
    return v;
}

const std::string& Client::text_member(const Value& object, const char* name, std::string_view context) const {
    const Value* v = object.as_dict().find(name);
    if (!v || !v->is_str() || v->as_str().empty())
        throw ResponseDecodeError(std::string(context) + ": the answer has no " + name);
    return v->as_str();
}

Value Client::poll_job(const std::string& url, const http::Response& started, const Polling& polling,
                       const std::function<bool(const Value& status, const http::Response& answer)>& finished) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(polling.max_wait);
    http::Response answer = started;
    for (unsigned n = 0;; ++n) {
        double wait = poll_pause(polling, answer, n);
        if (std::chrono::steady_clock::now() + std::chrono::duration<double>(wait) > deadline)
            throw TimeoutFailure(what_ + ": the job did not end within " + std::to_string(long(polling.max_wait)) +
                                 " seconds");
        pause(wait);
        http::Request poll;
        poll.url = url;
        answer = send(std::move(poll));
        Value status = json_object(answer);
        if (finished(status, answer)) return status;
    }
}

std::string Client::error_message(const std::string& body) const {
    std::string message = json_message(body);
    if (!message.empty()) return redact(message);
    return printable(secrets_.redact_excerpt(body, kExcerptBytes));
}

// --- helpers ---

std::string error_message(const std::string& body) {
    std::string message = json_message(body);
    if (!message.empty()) return message;
    return printable(std::string(utf8_prefix(body, kExcerptBytes)));
}

double retry_after(const http::Response& response, double fallback, double cap) {
    double seconds = fallback;
    if (const std::string* h = response.header("retry-after")) {
        char* end = nullptr;
        double v = std::strtod(h->c_str(), &end);
        if (end != h->c_str() && std::isfinite(v) && v >= 0) seconds = v;
    }
    return std::min(seconds, cap);
}

double poll_pause(const Polling& polling, const http::Response& answer, unsigned n) {
    double floor = 0;
    if (polling.interval > 0) {
        const double cap = std::max(polling.interval, polling.max_interval);
        floor = polling.interval;
        for (unsigned i = 0; i < n && floor < cap; ++i) floor *= 1.5;
        floor = std::min(floor, cap);
    }
    return std::max(floor, retry_after(answer, 0, polling.max_retry_after));
}

std::string read_document(const std::string& path, size_t max_bytes) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) > max_bytes)
        throw ServiceError("the document " + path + " is larger than the limit of " + std::to_string(max_bytes) +
                           " bytes");
    std::string data = utils::read_file(path);
    if (data.size() > max_bytes)
        throw ServiceError("the document " + path + " is larger than the limit of " + std::to_string(max_bytes) +
                           " bytes");
    return data;
}

void pause(double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace orvant::service
