#include "platform/crawl/links.h"

#include "host/host_rules.h"
#include "platform/crawl/url.h"
#include "platform/crawl/xml_quiet.h"
#include "utils/fork_safety.h"

#include <libxml/HTMLparser.h>
#include <libxml/encoding.h>
#include <libxml/parserInternals.h>

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <optional>
#include <unordered_set>

namespace orvant::crawl {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

struct RawLink {
    std::string href;
    std::string text;  // as the parser gave it, up to kMaxLinkTextBytes
    bool nofollow;
    bool cut = false;
};

struct State {
    const LinkOptions* options;
    std::vector<RawLink> links;
    std::vector<std::pair<size_t, std::string>> open;  // (index in links, tag name) of open link elements
    std::unordered_set<std::string> hrefs;              // hrefs kept so far (unique extraction)
    size_t text_bytes = 0;                              // link text kept so far
    LinkStats stats;
    std::string base;
    bool have_base = false;
    bool out_of_memory = false;  // an allocation failed in a callback: the parse was stopped
};

bool has_nofollow(const char* rel) {
    if (!rel) return false;
    std::string r = lower(rel);
    size_t i = 0;
    while (i < r.size()) {
        while (i < r.size() && std::isspace(static_cast<unsigned char>(r[i]))) ++i;
        size_t j = i;
        while (j < r.size() && !std::isspace(static_cast<unsigned char>(r[j]))) ++j;
        if (r.compare(i, j - i, "nofollow") == 0 && j - i == 8) return true;
        i = j;
    }
    return false;
}

void start_link(void* ctx, const xmlChar* name, const xmlChar** attrs) {
    auto* st = static_cast<State*>(static_cast<htmlParserCtxtPtr>(ctx)->_private);
    const char* n = reinterpret_cast<const char*>(name);
    if (!st->have_base && std::strcmp(n, "base") == 0 && attrs) {
        for (const xmlChar** a = attrs; a[0]; a += 2)
            if (std::strcmp(reinterpret_cast<const char*>(a[0]), "href") == 0 && a[1]) {
                st->base = reinterpret_cast<const char*>(a[1]);
                st->have_base = true;
            }
        return;
    }
    const auto& tags = st->options->tags;
    if (std::find(tags.begin(), tags.end(), n) == tags.end()) return;
    const char* rel = nullptr;
    if (attrs)
        for (const xmlChar** a = attrs; a[0]; a += 2)
            if (std::strcmp(reinterpret_cast<const char*>(a[0]), "rel") == 0 && a[1]) rel = reinterpret_cast<const char*>(a[1]);
    if (!attrs) return;
    for (const xmlChar** a = attrs; a[0]; a += 2) {
        const auto& names = st->options->attrs;
        if (!a[1] || std::find(names.begin(), names.end(), reinterpret_cast<const char*>(a[0])) == names.end()) continue;
        // One link per element. A link seen before, and one whose own scheme is not fetched (it
        // keeps that scheme whatever the base), is dropped here, so that neither counts against
        // the bound on links.
        std::string_view value(reinterpret_cast<const char*>(a[1]));
        std::string_view href = st->options->strip ? strip_html5_space(value) : value;
        std::string scheme = scheme_of(href);
        if (!scheme.empty() && scheme != "http" && scheme != "https") return;
        if (st->options->unique && st->hrefs.count(std::string(href))) return;
        if (st->links.size() >= kMaxLinksPerPage) {
            ++st->stats.dropped_links;
            return;
        }
        if (st->options->unique) st->hrefs.emplace(href);
        st->links.push_back({std::string(value), "", has_nofollow(rel)});
        st->open.emplace_back(st->links.size() - 1, n);
        return;
    }
}

void on_end(void* ctx, const xmlChar* name) {
    auto* st = static_cast<State*>(static_cast<htmlParserCtxtPtr>(ctx)->_private);
    if (st->open.empty()) return;
    const char* n = reinterpret_cast<const char*>(name);
    for (size_t i = st->open.size(); i-- > 0;)
        if (st->open[i].second == n) {
            st->open.resize(i);
            return;
        }
}

void append_text(void* ctx, const xmlChar* ch, int len) {
    auto* st = static_cast<State*>(static_cast<htmlParserCtxtPtr>(ctx)->_private);
    if (len <= 0) return;
    const auto* bytes = reinterpret_cast<const char*>(ch);
    for (auto& [index, tag] : st->open) {
        RawLink& link = st->links[index];
        if (link.cut) continue;
        size_t take = std::min({static_cast<size_t>(len), kMaxLinkTextBytes - link.text.size(),
                                kMaxPageLinkTextBytes - st->text_bytes});
        if (take < static_cast<size_t>(len)) {
            // Cut before the character the bound falls in, not through it.
            size_t k = take;
            while (k > 0 && take - k < 3 && (static_cast<unsigned char>(bytes[k]) & 0xC0) == 0x80) --k;
            if ((static_cast<unsigned char>(bytes[k]) & 0xC0) != 0x80) take = k;
            link.cut = true;
        }
        link.text.append(bytes, take);
        st->text_bytes += take;
    }
}

// The callbacks run inside libxml2's C frames: nothing may unwind through them.
void on_start(void* ctx, const xmlChar* name, const xmlChar** attrs) {
    try {
        start_link(ctx, name, attrs);
    } catch (const std::bad_alloc&) {
        static_cast<State*>(static_cast<htmlParserCtxtPtr>(ctx)->_private)->out_of_memory = true;
        xmlStopParser(static_cast<htmlParserCtxtPtr>(ctx));
    }
}

void on_text(void* ctx, const xmlChar* ch, int len) {
    try {
        append_text(ctx, ch, len);
    } catch (const std::bad_alloc&) {
        static_cast<State*>(static_cast<htmlParserCtxtPtr>(ctx)->_private)->out_of_memory = true;
        xmlStopParser(static_cast<htmlParserCtxtPtr>(ctx));
    }
}

// The text of a link as it is handed out: well-formed UTF-8 of at most kMaxLinkTextBytes, ending
// on a whole character (a replaced byte takes three, so the cleaned text may need cutting again).
std::string finish_text(const RawLink& link, LinkStats& stats) {
    std::string text = replace_invalid_utf8(link.text);
    bool cut = link.cut;
    if (text.size() > kMaxLinkTextBytes) {
        size_t end = kMaxLinkTextBytes;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        text.resize(end);
        cut = true;
    }
    if (cut) ++stats.cut_texts;
    return text;
}

void quiet_error(void*, const char*, ...) {}
void quiet_structured(void*, xmlErrorPtr) {}

bool denied_extension(const std::string& url, const LinkOptions& o) {
    auto s = urlsplit(url);
    if (!s) return false;
    std::string path = lower(s->path);
    const auto& list = o.deny_extensions.empty() && o.use_default_deny ? default_denied_extensions() : o.deny_extensions;
    for (const auto& ext : list) {
        if (ext.empty() || path.size() <= ext.size()) continue;
        if (path.compare(path.size() - ext.size(), ext.size(), ext) == 0 && path[path.size() - ext.size() - 1] == '.')
            return true;
    }
    return false;
}

}  // namespace

const std::vector<std::string>& default_denied_extensions() {
    // The framework's usual list of extensions that are not pages. Never destroyed: a walk on a
    // daemon thread may still read it while the process ends.
    static const std::vector<std::string>& list = *new std::vector<std::string>{
        // archives
        "7z", "7zip", "bz2", "rar", "tar", "tar.gz", "xz", "zip",
        // images
        "mng", "pct", "bmp", "gif", "jpg", "jpeg", "png", "pst", "psp", "tif", "tiff", "ai", "drw", "dxf", "eps", "ps",
        "svg", "cdr", "ico",
        // audio
        "mp3", "wma", "ogg", "wav", "ra", "aac", "mid", "au", "aiff",
        // video
        "3gp", "asf", "asx", "avi", "mov", "mp4", "mpg", "qt", "rm", "swf", "wmv", "m4a", "m4v", "flv", "webm",
        // office
        "xls", "xlsx", "ppt", "pptx", "pps", "doc", "docx", "odt", "ods", "odg", "odp",
        // other
        "css", "pdf", "exe", "bin", "rss", "dmg", "iso", "apk"};
    return list;
}

std::string replace_invalid_utf8(std::string_view text) { return host::replace_invalid_utf8(text); }

namespace {

bool is_utf8_name(std::string_view name) {
    std::string n;
    for (char c : name)
        if (c != '-' && c != '_') n += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return n == "utf8" || n == "utf8sig";
}

bool well_formed_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        size_t bad = 0;
        const char* reason = nullptr;
        size_t n = host::utf8_sequence(s, i, bad, reason);
        if (!n) return false;
        i += n;
    }
    return true;
}

// `body` decoded from `encoding` to UTF-8 into `out` as the host decodes with errors="replace":
// each byte the decoder refuses, and a sequence cut off at the end, one U+FFFD. False when iconv
// knows the encoding under none of its usual spellings.
bool decode_to_utf8(std::string_view body, std::string_view encoding, std::string& out) {
    std::string name(encoding);
    std::string bare, dashed = name;
    for (char c : name)
        if (c != '-' && c != '_') bare += c;
    std::replace(dashed.begin(), dashed.end(), '_', '-');
    iconv_t cd = reinterpret_cast<iconv_t>(-1);
    for (const std::string& n : {name, bare, dashed}) {
        if (n.empty() || n.size() > 64) continue;
        cd = iconv_open("UTF-8", n.c_str());
        if (cd != reinterpret_cast<iconv_t>(-1)) break;
    }
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    out.clear();
    out.reserve(body.size() + body.size() / 2);
    char buffer[16384];
    char* in = const_cast<char*>(body.data());
    size_t in_left = body.size();
    while (in_left > 0) {
        char* o = buffer;
        size_t o_left = sizeof buffer;
        size_t r = iconv(cd, &in, &in_left, &o, &o_left);
        out.append(buffer, static_cast<size_t>(o - buffer));
        if (r != static_cast<size_t>(-1) || errno == E2BIG) continue;
        out += "\xEF\xBF\xBD";
        if (errno == EINVAL) break;  // cut off at the end
        ++in;
        --in_left;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    char* o = buffer;
    size_t o_left = sizeof buffer;
    iconv(cd, nullptr, nullptr, &o, &o_left);
    out.append(buffer, static_cast<size_t>(o - buffer));
    iconv_close(cd);
    return true;
}

}  // namespace

std::vector<Link> extract_links(std::string_view html, std::string_view page_url, std::string_view encoding,
                                const LinkOptions& options, LinkStats* stats) {
    xmlInitParser();
    // Through the parser's end: the character set converters (iconv) have a process-wide lock too.
    std::optional<utils::NoForkInside> libxml2(std::in_place);
    XmlQuiet silence;
    // The page goes to the parser as UTF-8 read as the host reads it, each bad part one U+FFFD:
    // libxml2 would switch the rest of a UTF-8 page to Latin-1 at its first bad byte, and stop
    // at the first byte its converter of another character set refuses.
    std::string cleaned;
    bool utf8 = is_utf8_name(encoding);
    if (utf8) {
        if (!well_formed_utf8(html)) {
            cleaned = replace_invalid_utf8(html);
            html = cleaned;
        }
    } else if (!encoding.empty() && decode_to_utf8(html, encoding, cleaned)) {
        html = cleaned;
        utf8 = true;
    }
    State st;
    st.options = &options;
    htmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    sax.startElement = &on_start;
    sax.endElement = &on_end;
    sax.characters = &on_text;
    sax.cdataBlock = &on_text;
    sax.error = &quiet_error;
    sax.warning = &quiet_error;
    sax.serror = &quiet_structured;
    htmlParserCtxtPtr ctxt = htmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr, XML_CHAR_ENCODING_NONE);
    if (!ctxt) return {};
    ctxt->_private = &st;
    // Implied <html> and <body> stay on: without them the parser ends at the close of the first
    // top-level element, and the links of a page fragment after it would be lost.
    htmlCtxtUseOptions(ctxt, HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
    if (!encoding.empty()) {
        xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(utf8 ? "UTF-8" : std::string(encoding).c_str());
        if (handler) xmlSwitchToEncoding(ctxt, handler);
    }
    // The whole page in one terminating call: the push parser then reads without looking ahead for
    // the end of each construct, which is quadratic in the page size when it is not the last call.
    // Pages past the parser's int are cut (bodies are capped far below that anyway).
    size_t n = std::min<size_t>(html.size(), INT_MAX / 2);
    htmlParseChunk(ctxt, html.data(), static_cast<int>(n), 1);
    bool out_of_memory = st.out_of_memory || ctxt->errNo == XML_ERR_NO_MEMORY;
    if (ctxt->myDoc) xmlFreeDoc(ctxt->myDoc);
    htmlFreeParserCtxt(ctxt);
    libxml2.reset();
    // A page read only in part would give its links silently short.
    if (out_of_memory) throw std::bad_alloc();
    std::string().swap(cleaned);
    st.hrefs = {};

    std::string base(page_url);
    if (st.have_base) base = urljoin(page_url, strip_html5_space(st.base));
    std::vector<Link> out;
    std::unordered_set<std::string> seen;
    for (auto& raw : st.links) {
        std::string_view href = options.strip ? strip_html5_space(raw.href) : std::string_view(raw.href);
        std::string url = urljoin(page_url, safe_url(urljoin(base, href)));
        std::string scheme = scheme_of(url);
        if (scheme != "http" && scheme != "https") continue;
        if (denied_extension(url, options)) continue;
        // Links that differ only in spelling (escapes, argument order) are one link; fragments still
        // tell links apart here, the duplicate filter of requests ignores them.
        if (options.unique && !seen.insert(canonicalize_url(url, true)).second) continue;
        out.push_back({std::move(url), finish_text(raw, st.stats), raw.nofollow});
    }
    if (stats) *stats = st.stats;
    return out;
}

ResponseKind response_kind(std::string_view content_type, std::string_view url, std::string_view body) {
    std::string ct = lower(content_type.substr(0, content_type.find(';')));
    while (!ct.empty() && ct.back() == ' ') ct.pop_back();
    while (!ct.empty() && ct.front() == ' ') ct.erase(0, 1);
    if (ct == "text/html" || ct == "application/xhtml+xml" || ct == "application/vnd.wap.xhtml+xml") return ResponseKind::Html;
    if (ct == "application/xml" || ct == "text/xml" || ct == "application/rss+xml" || ct == "application/atom+xml" ||
        ct == "application/rdf+xml" || (ct.size() > 4 && ct.compare(ct.size() - 4, 4, "+xml") == 0))
        return ResponseKind::Xml;
    if (ct.rfind("text/", 0) == 0 || ct == "application/json" || ct == "application/x-json" ||
        ct == "application/javascript" || ct == "application/x-javascript" || ct == "application/ecmascript")
        return ResponseKind::Text;
    if (!ct.empty() && ct != "application/octet-stream" && ct != "application/x-download") return ResponseKind::Binary;
    // No usable type: the URL's extension, then the first bytes of the body.
    auto s = urlsplit(url);
    std::string path = s ? lower(s->path) : std::string();
    auto ends = [&](std::string_view e) { return path.size() >= e.size() && path.compare(path.size() - e.size(), e.size(), e) == 0; };
    if (ct.empty()) {
        if (ends(".html") || ends(".htm")) return ResponseKind::Html;
        if (ends(".xml")) return ResponseKind::Xml;
        if (ends(".txt")) return ResponseKind::Text;
    }
    std::string_view chunk = body.substr(0, 5000);
    for (unsigned char c : chunk)
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1b) return ResponseKind::Binary;
    std::string head = lower(chunk);
    if (head.find("<html>") != std::string::npos) return ResponseKind::Html;
    if (head.find("<?xml") != std::string::npos) return ResponseKind::Xml;
    if (head.find("<!doctype html>") != std::string::npos) return ResponseKind::Html;
    return ResponseKind::Text;
}

namespace {

std::string charset_param(std::string_view v) {
    std::string l = lower(v);
    size_t p = l.find("charset");
    while (p != std::string::npos) {
        size_t i = p + 7;
        while (i < l.size() && l[i] == ' ') ++i;
        if (i < l.size() && l[i] == '=') {
            ++i;
            while (i < l.size() && (l[i] == ' ' || l[i] == '"' || l[i] == '\'')) ++i;
            size_t j = i;
            while (j < l.size() && (std::isalnum(static_cast<unsigned char>(l[j])) || l[j] == '-' || l[j] == '_' ||
                                    l[j] == '.' || l[j] == ':'))
                ++j;
            if (j > i) return l.substr(i, j - i);
        }
        p = l.find("charset", p + 7);
    }
    return "";
}

}  // namespace

std::string content_type_charset(std::string_view content_type) { return charset_param(content_type); }

std::string meta_charset(std::string_view body) {
    std::string head = lower(body.substr(0, 4096));
    size_t m = head.find("<meta");
    while (m != std::string::npos) {
        size_t end = head.find('>', m);
        std::string tag = head.substr(m, end == std::string::npos ? std::string::npos : end - m);
        std::string c = charset_param(tag);
        if (!c.empty()) return c;
        m = head.find("<meta", m + 5);
    }
    return "";
}

}  // namespace orvant::crawl
