#include "platform/crawl/sitemap.h"

#include "host/host_rules.h"
#include "platform/crawl/xml_quiet.h"
#include "utils/fork_safety.h"

#include <libxml/parser.h>
#include <libxml/entities.h>
#include <libxml/parserInternals.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <unordered_set>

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
// it are still read, as long as the body grows by at most a quarter. Documents in another
// encoding are left to the parser.
void replace_bad_utf8(std::string& body) {
    if (!ascii_compatible(body)) return;
    std::string enc = declared_encoding(body);
    if (!enc.empty() && enc != "utf-8" && enc != "utf8") return;
    size_t i = 0;
    while (i < body.size() && static_cast<unsigned char>(body[i]) < 0x80) ++i;
    if (i == body.size()) return;
    std::string out;
    size_t done = 0;
    const size_t budget = body.size() / 4;  // the most the body may grow by
    size_t grown = 0;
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
        if (grown + 2 > budget) break;  // a body of little else: left to the parser
        if (out.empty()) out.reserve(body.size() + 16);
        out.append(body, done, i - done);
        out += "\xEF\xBF\xBD";
        size_t skipped = std::max<size_t>(bad, 1);
        grown += skipped < 3 ? 3 - skipped : 0;
        i += skipped;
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

bool name_char(char c) {
    return !xml_space(c) && std::strchr("<>&;%\"'[]=/", c) == nullptr && c != '\0';
}

// A document type declaration: where it ends (just past its '>'; npos when it is not closed) and
// where its internal subset lies (between its brackets; empty when it has none).
struct Doctype {
    size_t end = std::string_view::npos;
    size_t subset_begin = 0, subset_end = 0;
};

// The document type declaration that starts at `i`; the names of the general entities that its
// internal subset declares go into `declared`. Quoted literals, comments and processing
// instructions are stepped over whole, so a '>' or ']' inside them ends nothing.
Doctype scan_doctype(std::string_view body, size_t i, std::unordered_set<std::string_view>& declared) {
    Doctype d;
    i += 9;  // "<!DOCTYPE"
    bool subset = false;
    auto skip_to = [&](std::string_view close) {
        size_t end = body.find(close, i);
        i = end == std::string_view::npos ? end : end + close.size();
    };
    while (i < body.size()) {
        char c = body[i];
        if (c == '"' || c == '\'') {
            ++i;
            skip_to(std::string_view(&c, 1));
        } else if (!subset && c == '>') {
            d.end = i + 1;
            return d;
        } else if (!subset && c == '[' && d.subset_end == 0) {
            subset = true;
            d.subset_begin = ++i;
        } else if (subset && c == ']') {
            subset = false;
            d.subset_end = i++;
        } else if (subset && body.compare(i, 4, "<!--") == 0) {
            i += 4;
            skip_to("-->");
        } else if (subset && body.compare(i, 2, "<?") == 0) {
            i += 2;
            skip_to("?>");
        } else if (subset && body.compare(i, 8, "<!ENTITY") == 0) {
            i += 8;
            while (i < body.size() && xml_space(body[i])) ++i;
            size_t start = i;
            while (i < body.size() && name_char(body[i])) ++i;
            if (i > start && i < body.size() && xml_space(body[i])) declared.insert(body.substr(start, i - start));
        } else {
            ++i;
        }
    }
    return d;
}

// Prepares the references of the document for a parser that knows no entity but the five
// predefined ones:
// - a bare '&' (an unescaped query string, "&nbsp;" without a DTD) would stop the parser there and
//   lose every entry after it: such an '&' is read as the character itself, as "&amp;", as long as
//   the body grows by at most a quarter (the ampersands past that are left to the parser's
//   recovery);
// - a reference to an entity that the document's own DTD declares is left out, entity and all
//   (never expanded, so a document cannot blow itself up through its entities).
// The internal subset of the document type is emptied but for its line breaks (so that the lines of
// errors stay): the parser would keep every declaration in it, at a cost that grows faster than the
// number of names declared. CDATA sections, comments and processing instructions are left as they are.
void repair_references(std::string& body) {
    if (!ascii_compatible(body)) return;
    std::unordered_set<std::string_view> declared;  // views into `body`, which is not changed here
    std::string out;
    size_t done = 0;
    const size_t budget = body.size() / 4;  // the most the body may grow by
    size_t grown = 0;
    bool escaping = true;
    size_t i = 0;
    while ((i = body.find_first_of("&<", i)) != std::string::npos) {
        if (body[i] == '<') {
            size_t end = i + 1;
            if (body.compare(i, 9, "<![CDATA[") == 0) end = body.find("]]>", i + 9);
            else if (body.compare(i, 4, "<!--") == 0) end = body.find("-->", i + 4);
            else if (body.compare(i, 2, "<?") == 0) end = body.find("?>", i + 2);
            else if (body.compare(i, 9, "<!DOCTYPE") == 0) {
                Doctype d = scan_doctype(body, i, declared);
                end = d.end;
                if (end != std::string::npos && d.subset_end > d.subset_begin) {
                    if (out.empty()) out.reserve(body.size());
                    out.append(body, done, d.subset_begin - done);
                    for (size_t k = d.subset_begin; k < d.subset_end; ++k)
                        if (body[k] == '\n') out += '\n';
                    done = d.subset_end;
                }
            }
            if (end == std::string::npos) break;  // the rest is inside it
            i = std::max(end, i + 1);
            continue;
        }
        if (readable_reference(body, i)) {
            ++i;
            continue;
        }
        size_t name_end = i + 1;
        while (name_end < body.size() && name_char(body[name_end])) ++name_end;
        if (name_end < body.size() && body[name_end] == ';' &&
            declared.count(std::string_view(body).substr(i + 1, name_end - i - 1))) {
            if (out.empty()) out.reserve(body.size());
            out.append(body, done, i - done);
            done = i = name_end + 1;
            continue;
        }
        if (escaping && grown + 4 > budget) escaping = false;
        if (!escaping) {
            if (declared.empty()) break;  // nothing left to do past here
            ++i;
            continue;
        }
        if (out.empty()) out.reserve(body.size() + 64);
        out.append(body, done, i + 1 - done);
        out += "amp;";
        grown += 4;
        done = ++i;
    }
    if (done == 0) return;
    out.append(body, done, std::string::npos);
    body = std::move(out);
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

// The document is parsed by libxml2's push parser in recovery mode, as tree builders that recover
// do, fed a slice at a time as entries are asked for: a well-formedness error does not end the
// reading, and only the entries of one slice wait at a time.
struct SitemapReader::Impl {
    static constexpr size_t kSlice = 64 * 1024;

    xmlParserCtxtPtr ctxt = nullptr;
    std::string_view body;
    size_t fed = 0;
    bool finished = false;  // the whole body has been fed
    std::string first_error;

    int depth = 0;
    std::string type;
    bool in_entry = false, in_field = false, field_text_closed = false;
    std::string field, text;
    SitemapEntry entry;
    std::deque<SitemapEntry> ready;
    bool counting = false;  // past the cap: entries are only counted
    size_t counted = 0;

    void finish_field() {
        if (in_field && field != "link") entry.fields.emplace_back(field, strip(std::move(text)));
        in_field = false;
        text.clear();
    }
    void finish_entry() {
        finish_field();
        in_entry = false;
        if (!has_location(entry)) return;
        if (counting) ++counted;
        else ready.push_back(std::move(entry));
        entry = SitemapEntry();
    }
    // Feeds the next slice (the last with the end of input); false once everything was fed.
    bool feed() {
        if (finished) return false;
        size_t n = std::min(kSlice, body.size() - fed);
        bool last = fed + n >= body.size();
        {
            utils::NoForkInside libxml2;
            xmlParseChunk(ctxt, body.data() + fed, static_cast<int>(n), last ? 1 : 0);
        }
        fed += n;
        if (last) {
            finished = true;
            // A document cut short: the entry being read still counts when it has a location.
            if (in_entry) finish_entry();
        }
        return true;
    }
};

namespace {

// The callbacks get the reader's state as the parser's user data. That it is not the parser
// context itself matters: libxml2 looks declared entities up in what it keeps of the document type
// (and expands them) only for a parser whose user data is its own context.
SitemapReader::Impl* impl_of(void* ctx) { return static_cast<SitemapReader::Impl*>(ctx); }

void on_start(void* ctx, const xmlChar* localname, const xmlChar*, const xmlChar*, int, const xmlChar**,
              int nb_attributes, int, const xmlChar** attributes) {
    auto* d = impl_of(ctx);
    int depth = d->depth++;
    std::string name = localname ? reinterpret_cast<const char*>(localname) : "";
    if (depth == 0) {
        if (d->type.empty()) d->type = name;
    } else if (depth == 1) {
        d->in_entry = true;
        d->entry = SitemapEntry();
        d->in_field = false;
    } else if (depth == 2 && d->in_entry) {
        d->finish_field();
        d->field = name;
        if (name == "link") {
            for (int i = 0; i < nb_attributes; ++i) {
                const xmlChar** a = attributes + 5 * i;
                if (a[0] == nullptr || std::strcmp(reinterpret_cast<const char*>(a[0]), "href") != 0) continue;
                std::string href(reinterpret_cast<const char*>(a[3]), static_cast<size_t>(a[4] - a[3]));
                // Without entity substitution the parser hands an escaped '&' on as "&#38;".
                for (size_t at = href.find("&#38;"); at != std::string::npos; at = href.find("&#38;", at + 1))
                    href.replace(at, 5, "&");
                if (d->entry.alternate.size() < SitemapReader::kMaxAlternates) d->entry.alternate.push_back(href);
                break;
            }
        }
        d->in_field = true;
        d->field_text_closed = false;
    } else if (depth > 2) {
        d->field_text_closed = true;  // only the text before the first child counts
    }
}

void on_end(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* d = impl_of(ctx);
    if (d->depth > 0) --d->depth;
    if (d->depth == 2) d->finish_field();
    if (d->depth == 1 && d->in_entry) d->finish_entry();
}

void on_text(void* ctx, const xmlChar* ch, int len) {
    auto* d = impl_of(ctx);
    if (d->depth != 3 || !d->in_field || d->field_text_closed || len <= 0) return;
    if (d->text.size() >= SitemapReader::kMaxFieldBytes) return;
    d->text.append(reinterpret_cast<const char*>(ch),
                   std::min<size_t>(static_cast<size_t>(len), SitemapReader::kMaxFieldBytes - d->text.size()));
}

// Only the five predefined entities are known: no declared entity is ever expanded, and no
// parameter entity read.
xmlEntityPtr predefined_entity(void*, const xmlChar* name) { return xmlGetPredefinedEntity(name); }
xmlEntityPtr no_parameter_entity(void*, const xmlChar*) { return nullptr; }

void on_error(void* ctx, xmlErrorPtr e) {
    if (ctx != nullptr) note_error(&impl_of(ctx)->first_error, e);
}

}  // namespace

SitemapReader::SitemapReader(std::string body) : body_(std::move(body)), impl_(std::make_unique<Impl>()) {
    xmlInitParser();
    utils::NoForkInside libxml2;
    XmlQuiet silence;
    skip_space_before_declaration(body_);
    replace_bad_utf8(body_);
    repair_references(body_);
    if (body_.size() > static_cast<size_t>(INT32_MAX) - 1) body_.resize(INT32_MAX - 1);
    if (body_.empty()) {
        done_ = true;
        return;
    }
    // Only these callbacks: no tree, no entity declarations kept (so none is ever expanded), no
    // external subset, no network.
    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = &on_start;
    sax.endElementNs = &on_end;
    sax.characters = &on_text;
    sax.cdataBlock = &on_text;
    sax.ignorableWhitespace = &on_text;
    sax.serror = &on_error;
    sax.getEntity = &predefined_entity;
    sax.getParameterEntity = &no_parameter_entity;
    // The first bytes go with the creation so that the parser can tell the encoding.
    size_t first = std::min<size_t>(4, body_.size());
    impl_->ctxt = xmlCreatePushParserCtxt(&sax, impl_.get(), body_.data(), static_cast<int>(first), nullptr);
    if (impl_->ctxt == nullptr) {
        done_ = true;
        return;
    }
    xmlCtxtUseOptions(impl_->ctxt, XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    impl_->body = body_;
    impl_->fed = first;
    if (impl_->fed >= body_.size()) {
        impl_->finished = true;
        xmlParseChunk(impl_->ctxt, nullptr, 0, 1);
    }
    while (impl_->type.empty() && impl_->feed()) {
    }
    type_ = impl_->type;
    if (type_.empty()) {
        note_error();
        done_ = true;
    }
}

SitemapReader::~SitemapReader() {
    utils::NoForkInside libxml2;
    if (impl_ && impl_->ctxt) {
        if (impl_->ctxt->myDoc) xmlFreeDoc(impl_->ctxt->myDoc);
        xmlFreeParserCtxt(impl_->ctxt);
    }
}

void SitemapReader::note_error() {
    if (error_.empty() && (!impl_->first_error.empty() || (impl_->ctxt && !impl_->ctxt->wellFormed)))
        error_ = impl_->first_error.empty() ? "not well-formed" : impl_->first_error;
}

bool SitemapReader::next(SitemapEntry& entry) {
    if (done_) return false;
    XmlQuiet silence;
    while (impl_->ready.empty() && impl_->feed()) {
    }
    if (impl_->ready.empty()) {
        done_ = true;
        note_error();
        return false;
    }
    if (count_ >= kMaxEntries) {
        truncated_ = true;
        done_ = true;
        left_out_ = count_rest();
        note_error();
        return false;
    }
    entry = std::move(impl_->ready.front());
    impl_->ready.pop_front();
    ++count_;
    return true;
}

size_t SitemapReader::count_rest() {
    // Entries with a location after the cap, counted for the warning: the rest of the document is
    // read as the entries before it were, without keeping anything.
    size_t n = impl_->ready.size();
    impl_->ready.clear();
    impl_->counting = true;
    while (impl_->feed()) {
    }
    return n + impl_->counted;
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
            throw GzipError("not a valid gzip stream");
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
