// URL helpers of the crawl framework: the generic-syntax splitter (the rules of the host's
// urlsplit), reference resolution, the escaping applied to every request URL, canonical forms for
// request fingerprints and the host tests of offsite filtering.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvant::crawl {

struct SplitUrl {
    std::string scheme;  // lower case
    std::string netloc;
    std::string path;
    std::string query;
    std::string fragment;
    bool has_query = false;
    bool has_fragment = false;
    std::string unsplit() const;
    // Host without user information and port, lower case; brackets of an IPv6 literal removed.
    std::string hostname() const;
    // Port as written, or -1 when absent or not a number.
    long port() const;
};

// Splits as the host's urlsplit does (scheme only from a valid scheme name, network location
// only after "//"). Returns nullopt where that splitter raises ValueError (unbalanced brackets, a
// bracketed host that is no IPv6 address or future-format literal).
std::optional<SplitUrl> urlsplit(std::string_view url);

// True when the text splits into a non-empty scheme and a non-empty network location.
bool is_valid_url(std::string_view url);

// Resolves `ref` against `base` (RFC 3986 reference resolution, as the host's urljoin).
std::string urljoin(std::string_view base, std::string_view ref);

// The escaping every request URL goes through: characters that may not appear in a URL (spaces,
// controls, non-ASCII bytes) percent-encoded, existing escapes kept; the host lower-cased.
std::string safe_url(std::string_view url);

// Canonical form used for request fingerprints: lower-case scheme and host, escapes of characters
// that need none decoded and the rest upper-cased, query arguments form-encoded and sorted, empty
// path as "/", fragment dropped unless `keep_fragment` (the key of equal links on one page).
std::string canonicalize_url(std::string_view url, bool keep_fragment = false);

// Scheme of an absolute URL ("" when it has none).
std::string scheme_of(std::string_view url);

// True when `host` is one of `domains` or a sub-domain of one.
bool host_in_domains(std::string_view host, const std::vector<std::string>& domains);

// The URL as it may be written to a log: user information (a password, a token) replaced by "***".
std::string redact_url(std::string_view url);

// The URL as it is saved with a page (file names, records, lists of links): its user information
// left out, "@" and all ("http://host/ok" for "http://bob:pw@host/ok").
std::string without_user_info(std::string_view url);

// A short tag (hexadecimal digits) that tells apart URLs differing only in their user information
// without revealing it: a keyed hash of the URL's origin, under a key derived from the user
// information by a slow one-way function (salted with the user name), once per user information
// and process; "" for a URL without user information. The same URL gets the same tag in every
// process.
std::string user_info_tag(std::string_view url);
// How many keys user_info_tag has derived in this process (each a slow derivation).
uint64_t user_info_tag_derivations();

// `text` cleared of the user information of `url`: each whole `url` in it written as redact_url
// writes it, then the user name and the password, as written and percent-decoded, replaced by
// "***" in every spelling the service clients' redactor looks for (a short one only where it
// stands apart from words).
std::string redact_credentials(std::string_view text, std::string_view url);

// Strips the white space that HTML attribute values may carry around a URL.
std::string_view strip_html5_space(std::string_view s);

}  // namespace orvant::crawl
