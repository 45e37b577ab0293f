// Link extraction from HTML pages (the crawl's default link extractor): hrefs of the chosen tags,
// resolved against <base href> and the page URL, escaped, filtered by scheme and by the file
// extensions that are not pages, unique per page. Streams the page through libxml2's HTML parser
// without building a tree.
//
// Anchor texts are well-formed UTF-8 whatever the page holds: bytes that are not valid in the
// page's character set become U+FFFD as the host's decoder with errors="replace" gives them, and a
// text cut at its bound ends on a whole character. Repeated links are dropped as the page is read,
// so the bound on links per page counts distinct links only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvant::crawl {

struct Link {
    std::string url;
    std::string text;
    bool nofollow = false;
};

struct LinkOptions {
    std::vector<std::string> tags{"a", "area"};
    std::vector<std::string> attrs{"href"};
    std::vector<std::string> deny_extensions;  // without the dot, lower case; default list when empty and use_default_deny
    bool use_default_deny = true;
    bool unique = true;
    bool strip = true;
};

static constexpr size_t kMaxLinksPerPage = 100000;     // distinct links kept from one page
static constexpr size_t kMaxLinkTextBytes = 16 * 1024;  // text kept per link
static constexpr size_t kMaxPageLinkTextBytes = 64ull * 1024 * 1024;  // link text kept from one page

// What the bounds left out of one page's links.
struct LinkStats {
    size_t dropped_links = 0;  // link elements past kMaxLinksPerPage distinct ones
    size_t cut_texts = 0;      // link texts cut at kMaxLinkTextBytes or at the page's text bound
};

// `encoding` is the page's character set ("" lets the parser find it).
std::vector<Link> extract_links(std::string_view html, std::string_view page_url, std::string_view encoding,
                                const LinkOptions& options, LinkStats* stats = nullptr);

// `text` as the host decodes UTF-8 bytes with errors="replace": each maximal invalid part becomes
// one U+FFFD (surrogates are invalid too).
std::string replace_invalid_utf8(std::string_view text);

const std::vector<std::string>& default_denied_extensions();

// Response helpers shared by the framework's response objects.
enum class ResponseKind : int { Binary = 0, Text = 1, Html = 2, Xml = 3 };
ResponseKind response_kind(std::string_view content_type, std::string_view url, std::string_view body);

// The charset parameter of a Content-Type value, lower case; "" without one.
std::string content_type_charset(std::string_view content_type);

// The character set that the first <meta> declaring one among the first 4096 bytes of an HTML
// body names, lower case; "" without one. (What a body is read with is body_charset's to decide.)
std::string meta_charset(std::string_view body);

}  // namespace orvant::crawl
