#include "platform/crawl/sitemap.h"

#include "host/host_rules.h"
#include "platform/crawl/xml_quiet.h"

#include <libxml/parser.h>
#include <libxml/xmlreader.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace orvant::crawl {

namespace {

// Keeps the first fatal error of the document (what stopped the reader), else nothing.
void note_error(void* ctx, xmlErrorPtr e) {
    auto* first = static_cast<std::string*>(ctx);
    if (e == nullptr || e->level < XML_ERR_FATAL || !first->empty()) return;
    std::string message = e->message ? e->message : "not well-formed";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    if (message.size() > 200) message.resize(200);
    *first = "line " + std::to_string(e->line) + ": " + message;
}

std::string strip(std::string s) {
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    size_t b = 0, e = s.size();
    while (b < e && ws(s[b])) ++b;
    while (e > b && ws(s[e - 1])) --e;
    return s.substr(b, e - b);
}

std::string local_name(xmlTextReaderPtr r) {
    const xmlChar* n = xmlTextReaderConstLocalName(r);
    return n ? reinterpret_cast<const char*>(n) : "";
}

bool xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Servers that print a line break or spaces before the XML declaration are common; the parser
// refuses a declaration anywhere but at the very start, so such space (after a byte-order mark, if
// any) is cut.
void skip_space_before_declaration(std::string& body) {
    size_t start = body.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    size_t i = start;
    while (i < body.size() && xml_space(body[i])) ++i;
    if (i > start && body.compare(i, 5, "<?xml") == 0) body.erase(start, i - start);
}

// False for a document in UTF-16 or UTF-32 (by its byte-order mark or its first character), whose
// bytes are not to be read as ASCII.
bool ascii_compatible(std::string_view body) {
    if (body.compare(0, 2, "\xFF\xFE") == 0 || body.compare(0, 2, "\xFE\xFF") == 0) return false;
    return !(body.size() >= 2 && (body[0] == '\0' || body[1] == '\0'));
}

// The encoding that the XML declaration at the start of `body` names, lower case; "" without one.
std::string declared_encoding(std::string_view body) {
    if (body.compare(0, 3, "\xEF\xBB\xBF") == 0) body.remove_prefix(3);
    if (body.compare(0, 5, "<?xml") != 0) return "";
    std::string_view decl = body.substr(0, std::min<size_t>(body.find("?>"), 512));
    size_t at = decl.find("encoding");
    if (at == std::string_view::npos) return "";
    size_t q = decl.find_first_of("\"'", at);
    if (q == std::string_view::npos) return "";
    size_t end = decl.find(decl[q], q + 1);
    if (end == std::string_view::npos) return "";
    std::string name(decl.substr(q + 1, end - q - 1));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

// A UTF-8 document with bytes that are not UTF-8 (a page title pasted from another encoding)
// would stop the parser at the first of them: each such byte becomes U+FFFD, so the entries after
// it are still read. Documents in another encoding are left to the parser.
void replace_bad_utf8(std::string& body) {
    if (!ascii_compatible(body)) return;
    std::string enc = declared_encoding(body);
    if (!enc.empty() && enc != "utf-8" && enc != "utf8") return;
    size_t i = 0;
    while (i < body.size() && static_cast<unsigned char>(body[i]) < 0x80) ++i;
    if (i == body.size()) return;
    std::string out;
    size_t done = 0;
    while (i < body.size()) {
        if (static_cast<unsigned char>(body[i]) < 0x80) {
            ++i;
            continue;
        }
        size_t bad = 0;
        const char* reason = nullptr;
        size_t n = host::utf8_sequence(body, i, bad, reason);
        if (n > 0) {
            i += n;
            continue;
        }
        if (out.empty()) out.reserve(body.size() + 16);
        out.append(body, done, i - done);
        out += "\xEF\xBF\xBD";
        i += std::max<size_t>(bad, 1);
        done = i;
    }
    if (done == 0) return;
    out.append(body, done, std::string::npos);
    body = std::move(out);
}

// Whether the '&' at `i` begins a reference the parser can read without a DTD: a character
// reference or one of the five predefined entities.
bool readable_reference(std::string_view body, size_t i) {
    std::string_view rest = body.substr(i + 1, 12);
    for (std::string_view name : {"amp;", "lt;", "gt;", "quot;", "apos;"})
        if (rest.compare(0, name.size(), name) == 0) return true;
    if (rest.empty() || rest[0] != '#') return false;
    size_t j = 1;
    bool hex = j < rest.size() && rest[j] == 'x';
    if (hex) ++j;
    size_t digits = 0;
    while (j < rest.size() && (hex ? std::isxdigit(static_cast<unsigned char>(rest[j])) != 0
                                   : std::isdigit(static_cast<unsigned char>(rest[j])) != 0)) {
        ++j;
        ++digits;
    }
    return digits > 0 && j < rest.size() && rest[j] == ';';
}

// A bare '&' (an unescaped query string, "&nbsp;" without a DTD) would stop the parser there and
// lose every entry after it: such an '&' is read as the character itself, as "&amp;". CDATA
// sections, comments and processing instructions are left as they are.
void escape_bare_ampersands(std::string& body) {
    if (!ascii_compatible(body)) return;
    std::string out;
    size_t done = 0;
    size_t i = 0;
    while ((i = body.find_first_of("&<", i)) != std::string::npos) {
        if (body[i] == '<') {
            const char* close = nullptr;
            if (body.compare(i, 9, "<![CDATA[") == 0) close = "]]>";
            else if (body.compare(i, 4, "<!--") == 0) close = "-->";
            else if (body.compare(i, 2, "<?") == 0) close = "?>";
            if (close == nullptr) {
                ++i;
                continue;
            }
            size_t end = body.find(close, i + 2);
            if (end == std::string::npos) break;
            i = end + std::strlen(close);
            continue;
        }
        if (readable_reference(body, i)) {
            ++i;
            continue;
        }
        if (out.empty()) out.reserve(body.size() + 64);
        out.append(body, done, i + 1 - done);
        out += "amp;";
        done = ++i;
    }
    if (done == 0) return;
    out.append(body, done, std::string::npos);
    body = std::move(out);
}

// The fields of an entry element as the document's tree holds them: each element child's text up
// to its first child node, and the href of each <link> child.
void entry_from_tree(xmlNodePtr element, SitemapEntry& entry, size_t max_field, size_t max_alternates) {
    entry = SitemapEntry();
    for (xmlNodePtr child = element->children; child != nullptr; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        std::string name = child->name ? reinterpret_cast<const char*>(child->name) : "";
        if (name == "link") {
            xmlChar* href = xmlGetProp(child, BAD_CAST "href");
            if (href) {
                if (entry.alternate.size() < max_alternates) entry.alternate.emplace_back(reinterpret_cast<char*>(href));
                xmlFree(href);
            }
            continue;
        }
        std::string text;
        for (xmlNodePtr t = child->children; t != nullptr; t = t->next) {
            if (t->type != XML_TEXT_NODE && t->type != XML_CDATA_SECTION_NODE) break;
            if (t->content && text.size() < max_field) text.append(reinterpret_cast<const char*>(t->content));
        }
        if (text.size() > max_field) text.resize(max_field);
        entry.fields.emplace_back(std::move(name), strip(std::move(text)));
    }
}

// The ancestor of `node` (or `node` itself) that is a child of the root element, or null.
xmlNodePtr entry_element(xmlNodePtr node) {
    auto element = [](xmlNodePtr n) { return n != nullptr && n->type == XML_ELEMENT_NODE; };
    while (element(node) && element(node->parent) && element(node->parent->parent)) node = node->parent;
    if (!element(node) || !element(node->parent)) return nullptr;
    return node;
}

bool has_location(const SitemapEntry& e) {
    const std::string* loc = e.field("loc");
    return loc != nullptr && !loc->empty();
}

}  // namespace

const std::string* SitemapEntry::field(std::string_view name) const {
    for (auto it = fields.rbegin(); it != fields.rend(); ++it)
        if (it->first == name) return &it->second;
    return nullptr;
}

struct SitemapReader::Impl {
    xmlTextReaderPtr reader = nullptr;
    std::string first_error;
};

SitemapReader::SitemapReader(std::string body) : body_(std::move(body)), impl_(std::make_unique<Impl>()) {
    xmlInitParser();
    XmlQuiet silence;
    // No XML_PARSE_NOENT (entities stay references), no XML_PARSE_DTDLOAD / DTDATTR (no external
    // subset), XML_PARSE_NONET (no network), no XML_PARSE_HUGE (libxml2's depth and size limits).
    int options = XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
    skip_space_before_declaration(body_);
    replace_bad_utf8(body_);
    escape_bare_ampersands(body_);
    if (body_.size() > static_cast<size_t>(INT32_MAX) - 1) body_.resize(INT32_MAX - 1);
    impl_->reader = xmlReaderForMemory(body_.data(), static_cast<int>(body_.size()), nullptr, nullptr, options);
    if (!impl_->reader) {
        done_ = true;
        return;
    }
    xmlTextReaderSetStructuredErrorHandler(impl_->reader, &note_error, &impl_->first_error);
    int rc;
    while ((rc = xmlTextReaderRead(impl_->reader)) == 1) {
        if (xmlTextReaderNodeType(impl_->reader) == XML_READER_TYPE_ELEMENT) {
            type_ = local_name(impl_->reader);
            if (xmlTextReaderIsEmptyElement(impl_->reader)) done_ = true;
            return;
        }
    }
    if (rc < 0 && !body_.empty()) stopped_ = impl_->first_error.empty() ? "not well-formed" : impl_->first_error;
    done_ = true;
}

SitemapReader::~SitemapReader() {
    if (impl_ && impl_->reader) xmlFreeTextReader(impl_->reader);
}

bool SitemapReader::next(SitemapEntry& entry) {
    if (done_) return false;
    XmlQuiet silence;
    xmlTextReaderPtr r = impl_->reader;
    entry = SitemapEntry();
    bool in_entry = false;
    std::string field;
    std::string text;
    bool in_field = false, field_text_closed = false;
    auto finish_field = [&] {
        if (in_field && field != "link") entry.fields.emplace_back(field, strip(std::move(text)));
        in_field = false;
        text.clear();
    };
    int rc;
    while ((rc = xmlTextReaderRead(r)) == 1) {
        int type = xmlTextReaderNodeType(r);
        int depth = xmlTextReaderDepth(r);
        if (type == XML_READER_TYPE_ELEMENT) {
            if (depth == 1) {
                in_entry = true;
                entry = SitemapEntry();
                if (xmlTextReaderIsEmptyElement(r)) in_entry = false;
            } else if (depth == 2 && in_entry) {
                finish_field();
                field = local_name(r);
                if (field == "link") {
                    xmlChar* href = xmlTextReaderGetAttribute(r, BAD_CAST "href");
                    if (href) {
                        if (entry.alternate.size() < kMaxAlternates)
                            entry.alternate.emplace_back(reinterpret_cast<char*>(href));
                        xmlFree(href);
                    }
                }
                in_field = true;
                field_text_closed = false;
                if (xmlTextReaderIsEmptyElement(r)) finish_field();
            } else if (depth > 2) {
                field_text_closed = true;  // only the text before the first child counts
            }
        } else if (type == XML_READER_TYPE_ENTITY_REFERENCE && depth == 3) {
            field_text_closed = true;  // an entity is a child node: the text stops before it
        } else if ((type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA ||
                    type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE || type == XML_READER_TYPE_WHITESPACE) &&
                   depth == 3 && in_field && !field_text_closed) {
            const xmlChar* v = xmlTextReaderConstValue(r);
            if (v && text.size() < kMaxFieldBytes) {
                text.append(reinterpret_cast<const char*>(v));
                if (text.size() > kMaxFieldBytes) text.resize(kMaxFieldBytes);
            }
        } else if (type == XML_READER_TYPE_END_ELEMENT) {
            if (depth == 2) finish_field();
            if (depth == 1 && in_entry) {
                in_entry = false;
                if (has_location(entry)) {
                    if (count_ >= kMaxEntries) {
                        truncated_ = true;
                        done_ = true;
                        left_out_ = 1 + count_rest();
                        return false;
                    }
                    ++count_;
                    return true;
                }
            }
        }
    }
    done_ = true;
    if (rc < 0) stopped_ = impl_->first_error.empty() ? "not well-formed" : impl_->first_error;
    // A document cut short: the entry being read still counts when it has a location. The reader
    // stops before the nodes that the parser made of the cut-off end, so the entry is read from
    // the tree that the parser kept of it.
    if (in_entry) {
        finish_field();
        xmlNodePtr node = xmlTextReaderCurrentNode(r);
        node = entry_element(node);
        if (node != nullptr) {
            // The reader frees the nodes it has walked past: what it read comes first, then what
            // the tree still holds (a field of the same name read again replaces it).
            SitemapEntry rest;
            entry_from_tree(node, rest, kMaxFieldBytes, kMaxAlternates);
            for (auto& f : rest.fields) entry.fields.push_back(std::move(f));
            for (auto& a : rest.alternate)
                if (entry.alternate.size() < kMaxAlternates &&
                    std::find(entry.alternate.begin(), entry.alternate.end(), a) == entry.alternate.end())
                    entry.alternate.push_back(std::move(a));
        }
        if (has_location(entry)) {
            if (count_ < kMaxEntries) {
                ++count_;
                return true;
            }
            truncated_ = true;
            left_out_ = 1;
        }
    }
    return false;
}

size_t SitemapReader::count_rest() {
    // Entries with a location after the cap, counted for the warning; the rest of the document is
    // read as the entries before it were, without keeping anything.
    size_t n = 0;
    xmlTextReaderPtr r = impl_->reader;
    bool in_entry = false, in_loc = false, located = false;
    int rc;
    while ((rc = xmlTextReaderRead(r)) == 1) {
        int type = xmlTextReaderNodeType(r);
        int depth = xmlTextReaderDepth(r);
        if (type == XML_READER_TYPE_ELEMENT) {
            if (depth == 1) {
                in_entry = !xmlTextReaderIsEmptyElement(r);
                located = false;
            } else if (depth == 2 && in_entry) {
                in_loc = local_name(r) == "loc" && !xmlTextReaderIsEmptyElement(r);
            }
        } else if ((type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA) && depth == 3 && in_loc) {
            const xmlChar* v = xmlTextReaderConstValue(r);
            if (v) {
                std::string t = strip(reinterpret_cast<const char*>(v));
                if (!t.empty()) located = true;
            }
        } else if (type == XML_READER_TYPE_END_ELEMENT) {
            if (depth == 2) in_loc = false;
            if (depth == 1 && in_entry) {
                in_entry = false;
                if (located) ++n;
            }
        }
    }
    if (in_entry && !located) {
        xmlNodePtr node = xmlTextReaderCurrentNode(r);
        node = entry_element(node);
        if (node != nullptr) {
            SitemapEntry e;
            entry_from_tree(node, e, kMaxFieldBytes, kMaxAlternates);
            located = has_location(e);
        }
    }
    if (in_entry && located) ++n;
    if (rc < 0) stopped_ = impl_->first_error.empty() ? "not well-formed" : impl_->first_error;
    return n;
}

bool is_gzipped(std::string_view body) {
    return body.size() >= 2 && static_cast<unsigned char>(body[0]) == 0x1f && static_cast<unsigned char>(body[1]) == 0x8b;
}

std::string gunzip(std::string_view data, size_t max_size) {
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) throw std::runtime_error("cannot start gzip decompression");
    std::string out;
    char buf[65536];
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(std::min<size_t>(data.size(), UINT32_MAX));
    int rc = Z_OK;
    while (true) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
            inflateEnd(&zs);
            if (!out.empty()) return out;  // a damaged tail: keep what came out, as gzip readers do
            throw std::runtime_error("not a valid gzip stream");
        }
        size_t got = sizeof buf - zs.avail_out;
        if (out.size() + got > max_size) {
            inflateEnd(&zs);
            throw DecompressionLimit("decompressed size is larger than " + std::to_string(max_size) + " bytes");
        }
        out.append(buf, got);
        if (rc == Z_STREAM_END) {
            if (zs.avail_in == 0 || !is_gzipped(std::string_view(reinterpret_cast<char*>(zs.next_in), zs.avail_in))) break;
            inflateReset(&zs);  // another gzip member follows
            continue;
        }
        if (rc == Z_BUF_ERROR && got == 0) break;  // input ended before the stream did
    }
    inflateEnd(&zs);
    return out;
}

}  // namespace orvant::crawl
