/*
 * Splits URL strings into scheme, network location, path, query and fragment, and builds the
 * crawl's other URL work on that split: joining a reference to a base, percent-encoding a URL for
 * fetching, a canonical form for comparing URLs, matching hosts to domains, and handling the user
 * information in a URL (redacting it, dropping it, tagging it with a keyed hash). Every public
 * function that splits falls back to returning its input unchanged when urlsplit refuses it. The
 * tag keys live in one process-wide table behind a mutex, so each distinct user information is
 * derived once however many threads or origins use it.
 */
#include "platform/crawl/url.h"

#include "host/host_rules.h"
#include "platform/service/service_client.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace orvant::crawl {

namespace {

bool is_scheme_char(unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; }

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// IPv4 dotted quad as the host's ipaddress module accepts it (decimal, no leading zeros).
bool valid_ipv4(std::string_view s) {
    // Parts between dots are checked in turn; an empty part (from "1..2.3.4" or a trailing dot)
    // fails at once, and the three-digit limit keeps stoi far from overflow.
    int parts = 0;
    size_t i = 0;
    while (true) {
        size_t j = s.find('.', i);
        std::string_view octet = s.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
        if (octet.empty() || octet.size() > 3) return false;
        for (char c : octet)
            if (c < '0' || c > '9') return false;
        if (octet.size() > 1 && octet[0] == '0') return false;
        if (std::stoi(std::string(octet)) > 255) return false;
        ++parts;
        if (j == std::string_view::npos) break;
        i = j + 1;
    }
    // A fifth part, as in "1.2.3.4.5", still passes the loop and fails here.
    return parts == 4;
}

// One to four hex digits of either case, as one group of an IPv6 address.
bool valid_hextet(std::string_view h) {
    if (h.empty() || h.size() > 4) return false;
    for (char c : h)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

bool valid_ipv6(std::string_view s) {
    // A zone after "%" must be non-empty and hold no second "%"; only the address before it is
    // checked further.
    size_t pct = s.find('%');
    if (pct != std::string_view::npos) {
        std::string_view scope = s.substr(pct + 1);
        if (scope.empty() || scope.find('%') != std::string_view::npos) return false;
        s = s.substr(0, pct);
    }
    if (s.empty()) return false;
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (true) {
        size_t j = s.find(':', i);
        parts.push_back(s.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
        if (j == std::string_view::npos) break;
        i = j + 1;
        // Caps the split early so a long run of colons cannot grow the list without bound.
        if (parts.size() > 16) return false;
    }
    // "::" alone already splits into three empty parts, so fewer than three cannot be an address.
    if (parts.size() < 3) return false;
    if (parts.back().find('.') != std::string_view::npos) {
        if (!valid_ipv4(parts.back())) return false;
        parts.back() = "0";
        parts.push_back("0");
    }
    const long n = static_cast<long>(parts.size());
    // Eight groups with "::" at one end give at most nine parts, as "1:2:3:4:5:6:7::" does.
    if (n > 9) return false;
    // The one empty interior part marks where "::" stands; a second empty interior part means two
    // "::" and fails.
    long skip = -1;
    for (long k = 1; k < n - 1; ++k)
        if (parts[k].empty()) {
            if (skip >= 0) return false;
            skip = k;
        }
    long hi, lo;
    // hi counts the groups before "::" and lo those after it; a leading "::" also empties the
    // first part, which is dropped and must leave hi at zero, so a lone leading colon as in
    // ":1::2" fails. "::1" gives hi 0 and lo 1.
    if (skip >= 0) {
        hi = skip;
        lo = n - skip - 1;
        if (parts.front().empty() && --hi) return false;
        if (parts.back().empty() && --lo) return false;
        // "::" must stand for at least one group: "1:2:3:4::5:6:7:8" has hi 4 and lo 4 and fails.
        if (8 - (hi + lo) < 1) return false;
    } else {
        // Without "::" there must be exactly eight non-empty groups.
        if (n != 8 || parts.front().empty() || parts.back().empty()) return false;
        hi = n;
        lo = 0;
    }
    // Only the groups outside the "::" are checked; without it hi is n and covers them all.
    for (long k = 0; k < hi; ++k)
        if (!valid_hextet(parts[k])) return false;
    for (long k = n - lo; k < n; ++k)
        if (!valid_hextet(parts[k])) return false;
    return true;
}

// Checks the text between the brackets: the "v" form with a hex version, or an IPv6 address.
bool valid_bracketed_host(std::string_view h) {
    if (!h.empty() && h[0] == 'v') {
        // v<hex>+ "." <anything, at least one character>
        size_t i = 1;
        while (i < h.size() && std::isxdigit(static_cast<unsigned char>(h[i]))) ++i;
        if (i == 1 || i >= h.size() || h[i] != '.') return false;
        return i + 1 < h.size() && h.find('\n', i + 1) == std::string_view::npos;
    }
    if (valid_ipv4(h)) return false;  // an IPv4 address may not stand in brackets
    return valid_ipv6(h);
}

// Only the part after the last "@" is looked at, so a "[" in the user information is not taken as
// the host's.
bool check_bracketed_netloc(std::string_view netloc) {
    size_t at = netloc.rfind('@');
    std::string_view hp = at == std::string_view::npos ? netloc : netloc.substr(at + 1);
    size_t open = hp.find('[');
    std::string_view hostname;
    if (open != std::string_view::npos) {
        // A "[" anywhere but at the start of the host part fails.
        if (open != 0) return false;
        std::string_view rest = hp.substr(1);
        size_t close = rest.find(']');
        hostname = rest.substr(0, close);
        std::string_view port = close == std::string_view::npos ? std::string_view() : rest.substr(close + 1);
        // After "]" only a ":" and a port may follow; the port's digits are not checked here.
        if (!port.empty() && port[0] != ':') return false;
    } else {
        // Reached when the brackets lie only in the user information; a plain host such as
        // "example.com" then fails the bracketed check and the URL is refused.
        hostname = hp.substr(0, hp.find(':'));
    }
    return valid_bracketed_host(hostname);
}

// Characters whose compatibility form holds one of "/?#@:" (the splitter refuses a network
// location that changes meaning under that normalisation): full-width and small forms and the
// letter-like symbols made of two letters around a slash.
bool netloc_changes_under_nfkc(std::string_view netloc) {
    static const char* const bad[] = {
        "\xEF\xBC\x8F", "\xEF\xBC\x9F", "\xEF\xBC\x83", "\xEF\xBC\xA0", "\xEF\xBC\x9A",  // ／？＃＠：
        "\xEF\xB9\x96", "\xEF\xB9\x9F", "\xEF\xB9\xAB", "\xEF\xB9\x95",                  // ﹖﹟﹫﹕
        "\xE2\x84\x80", "\xE2\x84\x81", "\xE2\x84\x85", "\xE2\x84\x86",                  // ℀℁℅℆
    };
    // A plain byte search on the UTF-8 form; urlsplit calls this only for a network location
    // holding a byte of 0x80 or more.
    for (const char* b : bad) {
        if (netloc.find(b) != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace

// Puts the parts back in order with their separators, so a URL split and unsplit comes out as it
// went in.
std::string SplitUrl::unsplit() const {
    std::string out;
    if (!scheme.empty()) out += scheme + ":";
    // "//" is also written for a path starting with "//" and no network location: path "//a" comes
    // out "////a", which splits again to an empty network location and path "//a" instead of host
    // "a".
    if (!netloc.empty() || (path.size() >= 2 && path.compare(0, 2, "//") == 0)) {
        out += "//" + netloc;
        // A relative path after a network location gets a slash so it does not run into the host:
        // netloc "h" and path "p" give "//h/p".
        if (!path.empty() && path[0] != '/') out += '/';
    }
    out += path;
    if (has_query) out += "?" + query;
    if (has_fragment) out += "#" + fragment;
    return out;
}

// The host after the last "@", without brackets and lower-cased: "u@[::1]:80" gives "::1",
// "u@Host:80" gives "host".
std::string SplitUrl::hostname() const {
    std::string_view hp = netloc;
    size_t at = hp.rfind('@');
    if (at != std::string_view::npos) hp = hp.substr(at + 1);
    if (!hp.empty() && hp[0] == '[') {
        size_t close = hp.find(']');
        return lower(hp.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    }
    return lower(hp.substr(0, hp.find(':')));
}

// -1 when no port follows the host, when one is empty or not all digits, or when it has more than
// five digits.
long SplitUrl::port() const {
    std::string_view hp = netloc;
    size_t at = hp.rfind('@');
    if (at != std::string_view::npos) hp = hp.substr(at + 1);
    if (!hp.empty() && hp[0] == '[') {
        size_t close = hp.find(']');
        if (close == std::string_view::npos) return -1;
        hp = hp.substr(close + 1);
        if (hp.empty() || hp[0] != ':') return -1;
        hp = hp.substr(1);
    } else {
        size_t colon = hp.find(':');
        if (colon == std::string_view::npos) return -1;
        hp = hp.substr(colon + 1);
    }
    // Five digits bound the value at 99999; no check against 65535 is made.
    if (hp.empty() || hp.size() > 5) return -1;
    long v = 0;
    for (char c : hp) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

std::optional<SplitUrl> urlsplit(std::string_view input) {
    // Leading bytes up to 0x20 (controls and space) are dropped; trailing ones are kept.
    size_t start = 0;
    while (start < input.size() && static_cast<unsigned char>(input[start]) <= 0x20) ++start;
    std::string url;
    url.reserve(input.size() - start);
    for (size_t i = start; i < input.size(); ++i)
        if (input[i] != '\t' && input[i] != '\r' && input[i] != '\n') url += input[i];

    SplitUrl out;
    std::string_view rest = url;
    size_t colon = rest.find(':');
    // A scheme needs an ASCII letter first and only scheme characters before the first colon;
    // otherwise the colon stays in the path. "localhost:80" gives scheme "localhost" and path
    // "80"; "1a:b" has no scheme.
    if (colon != std::string_view::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(rest[0])) &&
        static_cast<unsigned char>(rest[0]) < 0x80) {
        bool ok = true;
        for (size_t i = 0; i < colon; ++i)
            if (!is_scheme_char(static_cast<unsigned char>(rest[i]))) {
                ok = false;
                break;
            }
        if (ok) {
            out.scheme = lower(rest.substr(0, colon));
            rest = rest.substr(colon + 1);
        }
    }
    // The network location runs from "//" to the first "/", "?" or "#", or to the end.
    if (rest.substr(0, 2) == "//") {
        size_t end = rest.find_first_of("/?#", 2);
        out.netloc = std::string(rest.substr(2, end == std::string_view::npos ? std::string_view::npos : end - 2));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        bool open = out.netloc.find('[') != std::string::npos, close = out.netloc.find(']') != std::string::npos;
        if (open != close) return std::nullopt;
        if (open && !check_bracketed_netloc(out.netloc)) return std::nullopt;
    }
    // The fragment is cut first, so a "?" inside it stays there: "/p#a?b" has fragment "a?b" and
    // no query.
    size_t hash = rest.find('#');
    if (hash != std::string_view::npos) {
        out.fragment = std::string(rest.substr(hash + 1));
        out.has_fragment = true;
        rest = rest.substr(0, hash);
    }
    size_t q = rest.find('?');
    if (q != std::string_view::npos) {
        out.query = std::string(rest.substr(q + 1));
        out.has_query = true;
        rest = rest.substr(0, q);
    }
    out.path = std::string(rest);
    bool ascii = std::all_of(out.netloc.begin(), out.netloc.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii && netloc_changes_under_nfkc(out.netloc)) return std::nullopt;
    return out;
}

// Needs both a scheme and a network location: "mailto:x" and "//h/p" both fail.
bool is_valid_url(std::string_view url) {
    auto s = urlsplit(url);
    return s && !s->scheme.empty() && !s->netloc.empty();
}

std::string scheme_of(std::string_view url) {
    auto s = urlsplit(url);
    return s ? s->scheme : std::string();
}

namespace {

// Schemes whose URLs take relative references and network locations (those of the host's
// urljoin; the crawl only ever fetches http and https).
bool uses_relative(const std::string& s) {
    // The empty scheme is listed so a base with no scheme still takes relative references.
    static const char* const v[] = {"", "ftp", "http", "gopher", "nntp", "imap", "wais", "file", "https", "shttp",
                                    "mms", "prospero", "rtsp", "rtspu", "sftp", "svn", "svn+ssh", "ws", "wss"};
    for (const char* x : v)
        if (s == x) return true;
    return false;
}

// Every slash yields a boundary: "/a/b/" gives "", "a", "b", "" and an empty input gives one empty
// string, so back() always exists.
std::vector<std::string> split_slash(std::string_view p) {
    std::vector<std::string> out;
    size_t i = 0;
    while (true) {
        size_t j = p.find('/', i);
        out.emplace_back(p.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
        if (j == std::string_view::npos) break;
        i = j + 1;
    }
    return out;
}

}  // namespace

std::string urljoin(std::string_view base, std::string_view ref) {
    if (base.empty()) return std::string(ref);
    if (ref.empty()) return std::string(base);
    auto b = urlsplit(base);
    auto r = urlsplit(ref);
    // A base or reference that cannot be split leaves the reference as it stands.
    if (!b || !r) return std::string(ref);
    if (r->scheme.empty()) r->scheme = b->scheme;
    // A reference with a scheme other than the base's is returned unchanged, as is one whose
    // scheme takes no relative references.
    if (r->scheme != b->scheme || !uses_relative(r->scheme)) return std::string(ref);
    if (!r->netloc.empty()) return r->unsplit();
    r->netloc = b->netloc;
    if (r->path.empty()) {
        r->path = b->path;
        if (!r->has_query) {
            r->query = b->query;
            r->has_query = b->has_query;
        }
        return r->unsplit();
    }
    std::vector<std::string> base_parts = split_slash(b->path);
    // The last base segment, the file name, is dropped unless the base path ends in "/": "/a/b"
    // leaves "", "a"; "/a/" keeps "", "a", "".
    if (!base_parts.back().empty()) base_parts.pop_back();
    std::vector<std::string> segments;
    if (r->path[0] == '/') {
        segments = split_slash(r->path);
    } else {
        segments = base_parts;
        for (auto& s : split_slash(r->path)) segments.push_back(std::move(s));
        if (segments.size() > 2) {
            std::vector<std::string> kept{segments.front()};
            for (size_t i = 1; i + 1 < segments.size(); ++i)
                if (!segments[i].empty()) kept.push_back(segments[i]);
            kept.push_back(segments.back());
            segments = std::move(kept);
        }
    }
    // ".." removes the segment before it and "." is dropped; a ".." with nothing left to remove is
    // ignored.
    std::vector<std::string> resolved;
    for (const auto& seg : segments) {
        if (seg == "..") {
            if (!resolved.empty()) resolved.pop_back();
        } else if (seg != ".") {
            resolved.push_back(seg);
        }
    }
    // A trailing "." or ".." leaves a trailing slash: base "/a/b" with "." gives "/a/".
    if (segments.back() == "." || segments.back() == "..") resolved.emplace_back();
    std::string path;
    for (size_t i = 0; i < resolved.size(); ++i) {
        if (i) path += '/';
        path += resolved[i];
    }
    // When every segment resolves away the path is "/".
    r->path = path.empty() ? "/" : path;
    return r->unsplit();
}

namespace {

const char* const kHex = "0123456789ABCDEF";

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Percent-encodes bytes outside `safe` (ASCII letters and digits are always kept); existing
// escapes are kept, with their hex digits upper-cased when `upper` is set.
std::string quote(std::string_view s, std::string_view safe, bool upper) {
    // Escapes are copied whole, so an input already encoded is not encoded twice.
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
            out += '%';
            out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(s[i + 1]))) : s[i + 1];
            out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(s[i + 2]))) : s[i + 2];
            i += 2;
        } else if (c < 0x80 && (std::isalnum(c) || safe.find(static_cast<char>(c)) != std::string_view::npos)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

constexpr std::string_view kPathSafe = "-._~!$&'()*+,;=:@/";
constexpr std::string_view kQuerySafe = "-._~!$&'()*+,;=:@/?";

}  // namespace

// Encodes a URL for fetching: each part gets its own set of literal characters, and a URL that
// cannot be split is returned unchanged.
std::string safe_url(std::string_view url) {
    auto s = urlsplit(url);
    if (!s) return std::string(url);
    // The host keeps its letters (IDNA is left to the resolver) but is lower-cased.
    std::string netloc = s->netloc;
    // Only the host part after the last "@" is lower-cased; the user information keeps its case.
    size_t at = netloc.rfind('@');
    size_t hs = at == std::string::npos ? 0 : at + 1;
    for (size_t i = hs; i < netloc.size(); ++i)
        netloc[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(netloc[i])));
    // "@", ":" and brackets stay literal so the user information, port and an IPv6 host keep their
    // form.
    s->netloc = quote(netloc, "-._~!$&'()*+,;=:@[]", false);
    s->path = quote(s->path, kPathSafe, false);
    s->query = quote(s->query, kQuerySafe, false);
    s->fragment = quote(s->fragment, kQuerySafe, false);
    return s->unsplit();
}

namespace {

// Expects a hex digit; callers check with is_escape first.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

bool is_escape(std::string_view s, size_t i) { return s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2]); }

// The path with every escape decoded except those of "/" and "?" (decoding them would change
// the path's structure), then encoded again: unreserved and reserved characters, "|" and "%"
// stay literal, everything else becomes an upper-case escape. "/%7Euser/" and "/~user/" agree.
std::string canonical_path(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    static constexpr std::string_view kSafe = "-._~:/?[]@!$&'()*+,;=|%";
    auto put = [&](unsigned char c) {
        if (c < 0x80 && (std::isalnum(c) || kSafe.find(static_cast<char>(c)) != std::string_view::npos)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    };
    for (size_t i = 0; i < path.size(); ++i) {
        // "%7e" becomes "~", "%41" becomes "A", and "%2f" stays encoded as "%2F".
        if (i + 2 < path.size() && is_escape(path, i)) {
            auto c = static_cast<unsigned char>(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2]));
            i += 2;
            if (c == '/' || c == '?') {
                out += '%';
                out += kHex[c >> 4];
                out += kHex[c & 15];
            } else {
                put(c);
            }
        } else {
            put(static_cast<unsigned char>(path[i]));
        }
    }
    return out;
}

// Form-decoding of one query key or value: "+" is a space, escapes give their bytes.
std::string form_decode(std::string_view s) {
    // Decoded bytes go out as they are, with no check that they form UTF-8.
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (i + 2 < s.size() && is_escape(s, i)) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Form-encoding: letters, digits and "-._~" literal, space as "+", every other byte escaped.
std::string form_encode(std::string_view s) {
    // The inverse of form_decode up to case and choice of escapes, so equal decoded arguments
    // always encode the same.
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x80 && (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')) {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace

// Builds a form of the URL for comparing: scheme and the whole network location lower-cased, path
// escapes normalised, query arguments sorted; a URL that cannot be split is returned unchanged.
std::string canonicalize_url(std::string_view url, bool keep_fragment) {
    auto s = urlsplit(url);
    if (!s) return std::string(url);
    std::string netloc = lower(s->netloc);
    std::string path = canonical_path(s->path);
    if (path.empty()) path.push_back('/');
    // Arguments split at "&" and ";", each decoded, sorted by key then value, encoded again;
    // an argument without "=" has an empty value.
    std::vector<std::pair<std::string, std::string>> args;
    std::string_view q = s->query;
    size_t i = 0;
    while (i < q.size()) {
        size_t j = q.find_first_of("&;", i);
        if (j == std::string_view::npos) j = q.size();
        std::string_view a = q.substr(i, j - i);
        // Empty arguments are skipped: "a=1&&b" gives two arguments.
        if (!a.empty()) {
            size_t eq = a.find('=');
            std::string_view key = a.substr(0, eq);
            std::string_view value = eq == std::string_view::npos ? std::string_view() : a.substr(eq + 1);
            args.emplace_back(form_decode(key), form_decode(value));
        }
        i = j + 1;
    }
    // Sorted on the decoded bytes: "b=2;a=1&a" gives "?a=&a=1&b=2", and a query of "&" alone gives
    // no "?" at all.
    std::sort(args.begin(), args.end());
    std::string out = s->scheme + "://" + netloc + path;
    for (size_t k = 0; k < args.size(); ++k) {
        out += k ? '&' : '?';
        out += form_encode(args[k].first);
        out += '=';
        out += form_encode(args[k].second);
    }
    // The fragment is dropped unless asked for and non-empty.
    if (keep_fragment && !s->fragment.empty()) out += "#" + quote(s->fragment, kQuerySafe, false);
    return out;
}

// True for an exact match or a subdomain: "a.example.com" is in "example.com", "badexample.com" is
// not. Both sides are lower-cased and empty domains are skipped.
bool host_in_domains(std::string_view host, const std::vector<std::string>& domains) {
    std::string h = lower(host);
    for (const auto& d0 : domains) {
        std::string d = lower(d0);
        if (d.empty()) continue;
        if (h == d) return true;
        if (h.size() > d.size() && h.compare(h.size() - d.size(), d.size(), d) == 0 && h[h.size() - d.size() - 1] == '.')
            return true;
    }
    return false;
}

namespace {

// Where the user information of `url` starts and where its "@" is (none when it has none): in
// the network location after the first "//", before its last "@".
std::optional<std::pair<size_t, size_t>> user_info_span(std::string_view url) {
    size_t start = url.find("//");
    if (start == std::string_view::npos) return std::nullopt;
    start += 2;
    size_t end = url.find_first_of("/?#", start);
    std::string_view netloc = url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    size_t at = netloc.rfind('@');
    if (at == std::string_view::npos) return std::nullopt;
    return std::pair{start, start + at};
}

// Percent-decoding as a URL's user information is read ("+" stays itself).
std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (i + 2 < s.size() && is_escape(s, i)) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

std::string redact_url(std::string_view url) {
    auto span = user_info_span(url);
    if (!span) return std::string(url);
    std::string out(url.substr(0, span->first));
    out += "***";
    out += url.substr(span->second);
    return out;
}

std::string without_user_info(std::string_view url) {
    auto span = user_info_span(url);
    if (!span) return std::string(url);
    std::string out(url.substr(0, span->first));
    out += url.substr(span->second + 1);
    return out;
}

namespace {

// The keys of the user information tags: one slow derivation for each user information, then a
// keyed hash for each origin. A guess at a password costs the rounds of the derivation; a
// crawl's pages pay them once, however many origins they are on. The keys are kept by a digest
// of their user information (never the information itself), the oldest let go once the table is
// full.
class TagKeys {
public:
    static constexpr int kRounds = 100000;
    static constexpr size_t kKept = 4096;

    std::string key_of(std::string_view info) {
        std::string digest = sha256(info);
        std::lock_guard<std::mutex> lock(mutex_);
        if (auto it = keys_.find(digest); it != keys_.end()) return it->second;
        // Salted with the user name (and the purpose): a table of guesses serves one user name.
        const std::string_view user = info.substr(0, info.find(':'));
        // The derivation runs while the mutex is held, so two threads with the same user
        // information never derive it twice; the second finds the key the first stored.
        std::string salt = "orvant page-file tag\n";
        salt += user;
        std::string key(32, '\0');
        if (PKCS5_PBKDF2_HMAC(info.data(), static_cast<int>(info.size()), reinterpret_cast<const unsigned char*>(salt.data()),
                              static_cast<int>(salt.size()), kRounds, EVP_sha256(), static_cast<int>(key.size()),
                              reinterpret_cast<unsigned char*>(key.data())) != 1)
            throw std::runtime_error("cannot derive the tag of a URL's user information");
        ++derivations_;
        // Eviction follows insertion order only; a hit does not move a digest back, so a key in
        // use can still be let go and derived again.
        if (order_.size() >= kKept) {
            keys_.erase(order_.front());
            order_.pop_front();
        }
        order_.push_back(digest);
        keys_.emplace(std::move(digest), key);
        return key;
    }

    // Counts cache misses; user_info_tag_derivations exposes it.
    uint64_t derivations() {
        std::lock_guard<std::mutex> lock(mutex_);
        return derivations_;
    }

private:
    static std::string sha256(std::string_view data) {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("cannot derive the tag of a URL's user information");
        return std::string(reinterpret_cast<char*>(md), len);
    }

    std::mutex mutex_;
    std::unordered_map<std::string, std::string> keys_;
    std::deque<std::string> order_;
    uint64_t derivations_ = 0;
};

TagKeys& tag_keys() {
    static auto* keys = new TagKeys();  // never destroyed: a thread may tag while the process ends
    return *keys;
}

}  // namespace

std::string user_info_tag(std::string_view url) {
    auto span = user_info_span(url);
    if (!span) return {};
    const std::string_view info = url.substr(span->first, span->second - span->first);
    size_t end = url.find_first_of("/?#", span->second);
    std::string origin(url.substr(0, span->first));
    // With no "/", "?" or "#" after the host, npos as the count takes the rest of the URL.
    origin += url.substr(span->second + 1, end == std::string_view::npos ? end : end - span->second - 1);
    for (char& c : origin) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string key = tag_keys().key_of(info);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(origin.data()),
             origin.size(), digest, &len) == nullptr)
        throw std::runtime_error("cannot derive the tag of a URL's user information");
    constexpr size_t kBytes = 6;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string tag;
    for (size_t i = 0; i < kBytes; ++i) {
        tag += kHex[digest[i] >> 4];
        tag += kHex[digest[i] & 15];
    }
    return tag;
}

uint64_t user_info_tag_derivations() { return tag_keys().derivations(); }

// Whole copies of the URL in the text are first replaced by its redacted form; then the user name
// and password, each raw and percent-decoded, are handed to the secrets redactor for the copies
// that stand elsewhere.
std::string redact_credentials(std::string_view text, std::string_view url) {
    auto span = user_info_span(url);
    if (!span) return std::string(text);
    const std::string shown = redact_url(url);
    std::string out;
    out.reserve(text.size());
    // Matches are found left to right without overlap, each resuming after the last.
    for (size_t at = 0;;) {
        size_t found = text.find(url, at);
        out += text.substr(at, found == std::string_view::npos ? std::string_view::npos : found - at);
        if (found == std::string_view::npos) break;
        out += shown;
        at = found + url.size();
    }
    std::string_view info = url.substr(span->first, span->second - span->first);
    size_t colon = info.find(':');
    service::Secrets secrets;
    const std::string_view user = info.substr(0, colon);
    const std::string_view password = colon == std::string_view::npos ? "" : info.substr(colon + 1);
    // The raw and decoded forms are both added, so "p%40ss" and "p@ss" are both caught.
    for (std::string_view part : {user, password}) {
        secrets.add(part);
        // Decoded bytes that are no UTF-8 cannot stand in a text as a whole; matched alone they
        // could cut one of its characters in half.
        if (std::string decoded = percent_decode(part); host::is_valid_utf8(decoded)) secrets.add(decoded);
    }
    return secrets.redact(out);
}

// Trims the HTML5 space characters at both ends and returns a view into the same storage, so the
// text must outlive the result.
std::string_view strip_html5_space(std::string_view s) {
    auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
    while (!s.empty() && sp(s.front())) s.remove_prefix(1);
    while (!s.empty() && sp(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace orvant::crawl
