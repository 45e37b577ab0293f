#include "platform/html/html_document.h"

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/SAX2.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>

#include <cstring>
#include <exception>
#include <functional>
#include <list>
#include <unordered_map>

#include "host/host_rules.h"
#include "platform/html/css_to_xpath.h"
#include "platform/html/node_walk.h"
#include "utils/fork_safety.h"

namespace orvant::html {

namespace {

// libxml2 reports through per-thread handlers; the parser is told not to report, and anything
// that still would (XPath messages go to the evaluation context instead) is silenced while this
// layer works.
void silent(void*, const char*, ...) {}
void silent_structured(void*, xmlErrorPtr) {}

struct Quiet {
    xmlGenericErrorFunc old_generic = xmlGenericError;
    void* old_generic_ctx = xmlGenericErrorContext;
    xmlStructuredErrorFunc old_structured = xmlStructuredError;
    void* old_structured_ctx = xmlStructuredErrorContext;
    Quiet() {
        xmlSetGenericErrorFunc(nullptr, &silent);
        xmlSetStructuredErrorFunc(nullptr, &silent_structured);
    }
    ~Quiet() {
        xmlSetGenericErrorFunc(old_generic_ctx, old_generic);
        xmlSetStructuredErrorFunc(old_structured_ctx, old_structured);
    }
};

constexpr int kParseOptions = HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_COMPACT | XML_PARSE_HUGE |
                              HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING;

// Well-formed UTF-8 without surrogates: bad bytes and surrogates become U+FFFD.
std::string clean_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        char32_t cp = host::next_code_point(s, i);
        if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;
        host::append_utf8(out, cp);
    }
    return out;
}

// The document holds the parser's dictionary from its start, so that freeing a node tells
// interned strings from its own.
void start_document(void* ctx) {
    auto* ctxt = static_cast<htmlParserCtxtPtr>(ctx);
    xmlSAX2StartDocument(ctx);
    if (ctxt->myDoc && !ctxt->myDoc->dict && ctxt->dict) {
        ctxt->myDoc->dict = ctxt->dict;
        xmlDictReference(ctxt->dict);
    }
}

// An element's name is the interned one (a page has few names and many elements).
void start_element(void* ctx, const xmlChar* name, const xmlChar** atts) {
    auto* ctxt = static_cast<htmlParserCtxtPtr>(ctx);
    xmlNodePtr before = ctxt->node;
    xmlSAX2StartElement(ctx, name, atts);
    xmlNodePtr n = ctxt->node;
    if (n == before || !n || n->type != XML_ELEMENT_NODE || !n->name || !n->doc || n->doc->dict != ctxt->dict ||
        xmlDictOwns(ctxt->dict, n->name))
        return;
    if (const xmlChar* interned = xmlDictLookup(ctxt->dict, n->name, -1)) {
        xmlFree(const_cast<xmlChar*>(n->name));
        n->name = interned;
    }
}

}  // namespace

// The packed rows of a page: each row's bytes, found from the row element by its number (kept in
// the element's _private field, plus one) and from any node by the document's _private field.
//
// A row's bytes are its children in order, each a kind byte and then:
//   text: its text (a length, then the bytes)
//   td, th: the number of attributes, each attribute's name, a byte 1 when it has a value and then
//           the value; the number of texts inside, each text.
// Lengths and counts are LEB128 numbers.
//
// While the parser reads a row, the row's children before the cell it closed last are packed
// already (a row of a million cells never stands as a million nodes); they go back in front of
// the row's children if the row turns out not to be one to pack.
struct Document::PackedRows {
    std::vector<std::string> rows;
    size_t live = 0;          // rows still packed
    size_t deepest_cell = 0;  // element depth of the cells of packed rows (the root element is 1)
    std::string scratch;

    struct OpenRow {
        xmlNodePtr row;
        std::string bytes;  // the children packed so far
        size_t cells = 0;   // cells among them
        bool refused = false;
    };
    std::vector<OpenRow> open;  // rows the parser is inside, innermost last
    std::exception_ptr failure;  // what stopped the parser
};

namespace {

using PackedRows = Document::PackedRows;

enum : unsigned char { kPackedText = 0, kPackedTd = 1, kPackedTh = 2 };

bool named(const xmlNode* n, const char* name) {
    return n && n->type == XML_ELEMENT_NODE && n->name && !std::strcmp(reinterpret_cast<const char*>(n->name), name);
}

void put_number(std::string& out, size_t v) {
    while (v >= 0x80) {
        out += static_cast<char>((v & 0x7F) | 0x80);
        v >>= 7;
    }
    out += static_cast<char>(v);
}

void put_text(std::string& out, const xmlChar* s) {
    size_t n = s ? std::strlen(reinterpret_cast<const char*>(s)) : 0;
    put_number(out, n);
    out.append(reinterpret_cast<const char*>(s ? s : BAD_CAST ""), n);
}

bool plain_text_node(const xmlNode* n) { return n->type == XML_TEXT_NODE && n->name == xmlStringText; }

// A table's own row: a child of the table or of its thead, tbody or tfoot.
bool table_row_place(const xmlNode* row) {
    const xmlNode* p = row->parent;
    if (named(p, "table")) return true;
    return (named(p, "tbody") || named(p, "thead") || named(p, "tfoot")) && named(p->parent, "table");
}

// Writes the children of a row from `first` up to `stop` (not included) as bytes into `out`,
// counting its cells into `cells`; false when one is not a child a packed row may hold.
bool pack_children(const xmlNode* first, const xmlNode* stop, std::string& out, size_t& cells) {
    for (const xmlNode* c = first; c && c != stop; c = c->next) {
        if (plain_text_node(c)) {
            out += static_cast<char>(kPackedText);
            put_text(out, c->content);
            continue;
        }
        const bool td = named(c, "td");
        if (!(td || named(c, "th")) || c->ns || c->nsDef) return false;
        size_t attributes = 0;
        for (const xmlAttr* a = c->properties; a; a = a->next) {
            if (a->type != XML_ATTRIBUTE_NODE || a->ns || a->atype != 0 || !a->name ||
                !std::strcmp(reinterpret_cast<const char*>(a->name), "id"))
                return false;
            if (a->children && (!plain_text_node(a->children) || a->children->next)) return false;
            ++attributes;
        }
        for (const xmlNode* t = c->children; t; t = t->next)
            if (!plain_text_node(t)) return false;
        out += static_cast<char>(td ? kPackedTd : kPackedTh);
        put_number(out, attributes);
        for (const xmlAttr* a = c->properties; a; a = a->next) {
            put_text(out, a->name);
            out += static_cast<char>(a->children ? 1 : 0);
            if (a->children) put_text(out, a->children->content);
        }
        size_t texts = 0;
        for (const xmlNode* t = c->children; t; t = t->next) ++texts;
        put_number(out, texts);
        for (const xmlNode* t = c->children; t; t = t->next) put_text(out, t->content);
        ++cells;
    }
    return true;
}

// Frees the children of an element before `stop` (all of them when it is null).
void drop_children(xmlNodePtr element, xmlNodePtr stop = nullptr) {
    while (xmlNodePtr c = element->children) {
        if (c == stop) return;
        xmlUnlinkNode(c);
        xmlFreeNode(c);
    }
}

// Reads a number or a text of a packed row (the bytes were written by pack_children).
struct PackedReader {
    const char* at;
    size_t number() {
        size_t v = 0;
        for (int shift = 0;; shift += 7) {
            unsigned char b = static_cast<unsigned char>(*at++);
            v |= static_cast<size_t>(b & 0x7F) << shift;
            if (!(b & 0x80)) return v;
        }
    }
    std::string_view text() {
        size_t n = number();
        std::string_view s(at, n);
        at += n;
        return s;
    }
};

void link_child(xmlNodePtr parent, xmlNodePtr child) {
    child->parent = parent;
    if (!parent->children) {
        parent->children = parent->last = child;
        return;
    }
    child->prev = parent->last;
    parent->last->next = child;
    parent->last = child;
}

xmlNodePtr new_text(xmlDocPtr doc, std::string_view s) {
    xmlNodePtr t = xmlNewDocTextLen(doc, reinterpret_cast<const xmlChar*>(s.data()), static_cast<int>(s.size()));
    if (!t) throw std::bad_alloc();
    return t;
}

// Links `child` into `parent` in front of `before` (at the end when it is null), as it stands: no
// text is merged with a neighbour.
void link_before(xmlNodePtr parent, xmlNodePtr before, xmlNodePtr child) {
    if (!before) return link_child(parent, child);
    child->parent = parent;
    child->next = before;
    child->prev = before->prev;
    if (before->prev)
        before->prev->next = child;
    else
        parent->children = child;
    before->prev = child;
}

// Makes the next child of a packed row from its bytes (linked to nothing yet).
xmlNodePtr make_child(xmlDocPtr doc, PackedReader& in) {
    const unsigned char kind = static_cast<unsigned char>(*in.at++);
    if (kind == kPackedText) return new_text(doc, in.text());
    xmlNodePtr cell = xmlNewDocNode(doc, nullptr, BAD_CAST(kind == kPackedTd ? "td" : "th"), nullptr);
    if (!cell) throw std::bad_alloc();
    try {
        for (size_t n = in.number(); n > 0; --n) {
            const std::string name(in.text());
            const bool has_value = *in.at++ != 0;
            const std::string value = has_value ? std::string(in.text()) : std::string();
            if (!xmlNewProp(cell, BAD_CAST name.c_str(), has_value ? BAD_CAST value.c_str() : nullptr))
                throw std::bad_alloc();
        }
        for (size_t n = in.number(); n > 0; --n) link_child(cell, new_text(doc, in.text()));
    } catch (...) {
        xmlFreeNode(cell);
        throw;
    }
    return cell;
}

// Makes the children that `bytes` hold again, in front of `before` (after the row's last child
// when it is null).
void make_children(xmlNodePtr row, std::string_view bytes, xmlNodePtr before = nullptr) {
    PackedReader in{bytes.data()};
    const char* end = bytes.data() + bytes.size();
    while (in.at < end) link_before(row, before, make_child(row->doc, in));
}

// The parser's state for a row it is inside; null when it holds none.
PackedRows::OpenRow* open_row(PackedRows& packed, const xmlNode* row) {
    for (auto it = packed.open.rbegin(); it != packed.open.rend(); ++it)
        if (it->row == row) return &*it;
    return nullptr;
}

// A cell of a table row closed: the row's children before it are packed (the cell itself stays,
// as the parser decides whether white space after it is text by the row's last child).
void end_cell(PackedRows& packed, xmlNodePtr row, xmlNodePtr cell) {
    if (row->children == cell || row->_private || !table_row_place(row)) return;
    PackedRows::OpenRow* open = open_row(packed, row);
    if (!open) {
        packed.open.push_back(PackedRows::OpenRow{row, {}, 0, false});
        open = &packed.open.back();
    }
    if (open->refused) return;
    std::string& bytes = packed.scratch;
    bytes.clear();
    size_t cells = 0;
    if (!pack_children(row->children, cell, bytes, cells)) {
        open->refused = true;
        make_children(row, open->bytes, row->children);
        std::string().swap(open->bytes);
        return;
    }
    open->bytes += bytes;
    open->cells += cells;
    drop_children(row, cell);
}

// A table row closed: a row of plain cells is packed whole (see html_document.h); `depth` is the
// row's element depth.
void end_row(PackedRows& packed, xmlNodePtr row, size_t depth) {
    PackedRows::OpenRow open{row, {}, 0, false};
    if (PackedRows::OpenRow* found = open_row(packed, row)) {
        open = std::move(*found);
        packed.open.erase(packed.open.begin() + (found - packed.open.data()));
    }
    if (open.refused || row->_private || !table_row_place(row)) return;
    std::string& bytes = packed.scratch;
    bytes.clear();
    size_t cells = open.cells;
    if (!pack_children(row->children, nullptr, bytes, cells) || cells == 0) {
        make_children(row, open.bytes, row->children);
        return;
    }
    std::string whole;
    whole.reserve(open.bytes.size() + bytes.size());
    whole += open.bytes;
    whole += bytes;
    std::string().swap(open.bytes);
    packed.rows.push_back(std::move(whole));
    row->_private = reinterpret_cast<void*>(static_cast<uintptr_t>(packed.rows.size()));
    ++packed.live;
    packed.deepest_cell = std::max(packed.deepest_cell, depth + 1);
    drop_children(row);
}

// Rows the parser left open (it stopped early) get their packed children back.
void restore_open_rows(PackedRows& packed) {
    while (!packed.open.empty()) {
        PackedRows::OpenRow& open = packed.open.back();
        if (!open.refused) make_children(open.row, open.bytes, open.row->children);
        packed.open.pop_back();
    }
}

// Table rows and their cells are packed as the parser closes them. Nothing thrown here may cross
// the parser: a failure stops it, and read_html throws it once the parser has returned.
void end_element(void* ctx, const xmlChar* name) {
    auto* ctxt = static_cast<htmlParserCtxtPtr>(ctx);
    xmlNodePtr closing = ctxt->node;
    const size_t depth = ctxt->nodeNr > 0 ? static_cast<size_t>(ctxt->nodeNr) : 0;
    xmlSAX2EndElement(ctx, name);
    auto* packed = static_cast<PackedRows*>(ctxt->_private);
    if (!packed || packed->failure || !closing || closing == ctxt->node) return;
    try {
        if (named(closing, "tr")) {
            end_row(*packed, closing, depth);
        } else if ((named(closing, "td") || named(closing, "th")) && closing->parent == ctxt->node &&
                   named(closing->parent, "tr")) {
            end_cell(*packed, closing->parent, closing);
        }
    } catch (...) {
        packed->failure = std::current_exception();
        xmlStopParser(ctxt);
    }
}

// Reads the page as htmlCtxtReadMemory does, except that the parser interns what it may
// (ctxt->dictNames, which the read functions switch off for HTML): only then does it keep a short
// text inside its node (HTML_PARSE_COMPACT), one allocation less for each of a page's many short
// texts; element names are interned too.
// `body` is well-formed UTF-8 without NUL characters (Document::parse makes it so), the parser's
// own encoding: it reads the bytes as they stand, as if the page were declared UTF-8 (a meta
// element's charset is ignored), and makes no converted copy of the page, as declaring the encoding
// through a conversion handler would (a second buffer of twice the page, filled at once).
xmlDocPtr read_html(std::string_view body, const std::string& url, PackedRows* packed = nullptr) {
    xmlInitParser();
    htmlParserCtxtPtr ctxt = htmlCreateMemoryParserCtxt(body.data(), static_cast<int>(body.size()));
    if (!ctxt) throw std::bad_alloc();
    htmlCtxtUseOptions(ctxt, kParseOptions);
    ctxt->dictNames = 1;
    ctxt->sax->startDocument = &start_document;
    ctxt->sax->startElement = &start_element;
    if (packed) {
        ctxt->_private = packed;
        ctxt->sax->endElement = &end_element;
    }
    // A known encoding keeps the parser from switching to the one a meta element names.
    ctxt->charset = XML_CHAR_ENCODING_UTF8;
    if (ctxt->input->encoding) xmlFree(const_cast<xmlChar*>(ctxt->input->encoding));
    ctxt->input->encoding = xmlStrdup(reinterpret_cast<const xmlChar*>("utf8"));
    if (!ctxt->input->encoding) {
        htmlFreeParserCtxt(ctxt);
        throw std::bad_alloc();
    }
    if (!url.empty() && !ctxt->input->filename)
        ctxt->input->filename = reinterpret_cast<char*>(xmlStrdup(reinterpret_cast<const xmlChar*>(url.c_str())));
    htmlParseDocument(ctxt);
    xmlDocPtr doc = ctxt->myDoc;
    ctxt->myDoc = nullptr;
    if (packed && !packed->failure) {
        try {
            restore_open_rows(*packed);
        } catch (...) {
            packed->failure = std::current_exception();
        }
    }
    if (packed && packed->failure) {
        if (doc) xmlFreeDoc(doc);
        htmlFreeParserCtxt(ctxt);
        std::rethrow_exception(packed->failure);
    }
    if (doc && !doc->dict && ctxt->dict) {
        doc->dict = ctxt->dict;
        xmlDictReference(doc->dict);
    }
    htmlFreeParserCtxt(ctxt);
    return doc;
}

size_t element_depth(xmlNodePtr root) {
    size_t depth = 1, deepest = 1;
    xmlNodePtr n = root;
    while (n) {
        xmlNodePtr child = n->children;
        while (child && child->type != XML_ELEMENT_NODE) child = child->next;
        if (child && n->type == XML_ELEMENT_NODE) {
            n = child;
            deepest = std::max(deepest, ++depth);
            continue;
        }
        // next element sibling, climbing up as needed
        while (n) {
            if (n == root) return deepest;
            xmlNodePtr sib = n->next;
            while (sib && sib->type != XML_ELEMENT_NODE) sib = sib->next;
            if (sib) {
                n = sib;
                break;
            }
            n = n->parent;
            --depth;
        }
    }
    return deepest;
}

std::string node_content(xmlNodePtr node) {
    xmlChar* c = xmlNodeGetContent(node);
    std::string s = c ? reinterpret_cast<const char*>(c) : "";
    xmlFree(c);
    return s;
}

// ------------------------------------------------------------------ XPath

// Compiled expressions, per thread, by query text (a few hundred distinct queries at most in
// practice; the cache starts over when it fills).
struct CompiledCache {
    static constexpr size_t kMax = 512;
    std::unordered_map<std::string, xmlXPathCompExprPtr> map;
    ~CompiledCache() {
        utils::NoForkInside libxml2;
        for (auto& [k, v] : map) xmlXPathFreeCompExpr(v);
    }
    void clear() {
        for (auto& [k, v] : map) xmlXPathFreeCompExpr(v);
        map.clear();
    }
};

struct ErrorText {
    std::string message;
};

void collect_error(void* user, xmlErrorPtr err) {
    auto* e = static_cast<ErrorText*>(user);
    if (err && err->message && e->message.empty()) {
        e->message = err->message;
        while (!e->message.empty() && (e->message.back() == '\n' || e->message.back() == ' ')) e->message.pop_back();
    }
}

struct Context {
    xmlXPathContextPtr ctx;
    ErrorText error;
    explicit Context(xmlDocPtr doc) : ctx(xmlXPathNewContext(doc)) {
        if (!ctx) throw std::bad_alloc();
        ctx->error = &collect_error;
        ctx->userData = &error;
    }
    ~Context() { xmlXPathFreeContext(ctx); }
};

[[noreturn]] void xpath_error(std::string_view query, const ErrorText& e) {
    throw QueryError("XPath error: " + (e.message.empty() ? std::string("invalid expression") : e.message) + " in " +
                     std::string(query));
}

xmlXPathCompExprPtr compiled(std::string_view query) {
    thread_local CompiledCache cache;
    std::string key(query);
    auto it = cache.map.find(key);
    if (it != cache.map.end()) return it->second;
    if (key.find('\0') != std::string::npos) throw QueryError("XPath error: NUL character in the expression");
    Context c(nullptr);
    xmlXPathCompExprPtr comp = xmlXPathCtxtCompile(c.ctx, reinterpret_cast<const xmlChar*>(key.c_str()));
    if (!comp) xpath_error(query, c.error);
    if (cache.map.size() >= CompiledCache::kMax) cache.clear();
    cache.map.emplace(std::move(key), comp);
    return comp;
}

SelectorList evaluate(const DocumentPtr& doc, xmlNodePtr node, std::string_view query) {
    utils::NoForkInside libxml2;
    Quiet quiet;
    xmlXPathCompExprPtr comp = compiled(query);
    Context c(doc->raw());
    c.ctx->node = node;
    xmlXPathObjectPtr obj = xmlXPathCompiledEval(comp, c.ctx);
    if (!obj) xpath_error(query, c.error);
    SelectorList out;
    try {
        switch (obj->type) {
            case XPATH_NODESET:
                if (obj->nodesetval) {
                    for (int i = 0; i < obj->nodesetval->nodeNr; ++i) {
                        xmlNodePtr n = obj->nodesetval->nodeTab[i];
                        switch (n->type) {
                            case XML_ELEMENT_NODE:
                            case XML_COMMENT_NODE:
                            case XML_PI_NODE:
                            case XML_TEXT_NODE:
                            case XML_CDATA_SECTION_NODE:
                            case XML_ATTRIBUTE_NODE:
                                out.append(Selector(doc, n));
                                break;
                            default:  // document and namespace nodes are not results
                                break;
                        }
                    }
                }
                break;
            case XPATH_BOOLEAN:
                out.append(Selector::of_string(obj->boolval ? "1" : "0", Selector::Kind::Boolean));
                break;
            case XPATH_NUMBER:
                out.append(Selector::of_string(host::repr_float(obj->floatval), Selector::Kind::Number));
                break;
            case XPATH_STRING:
                out.append(Selector::of_string(obj->stringval ? reinterpret_cast<const char*>(obj->stringval) : ""));
                break;
            default:
                break;
        }
    } catch (...) {
        xmlXPathFreeObject(obj);
        throw;
    }
    xmlXPathFreeObject(obj);
    return out;
}

// css_to_xpath with a per-thread memory of the queries seen (a few dozen in practice; it starts
// over when it fills). Refused queries are not remembered.
const std::string& translated(std::string_view css) {
    thread_local std::unordered_map<std::string, std::string> cache;
    std::string key(css);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    std::string xp = css_to_xpath(css);
    if (cache.size() >= 256) cache.clear();
    return cache.emplace(std::move(key), std::move(xp)).first->second;
}

}  // namespace

// ------------------------------------------------------------------ Document

std::shared_ptr<const Document> Document::parse(std::string_view text, std::string url, bool pack_rows) {
    std::string_view stripped = host::strip(text);
    // A page without NUL characters, in well-formed UTF-8, is read where it stands (the parser
    // copies it once more itself); any other is cleaned into a copy first.
    std::string body;
    std::string_view source = stripped;
    if (stripped.find('\0') != std::string_view::npos || !host::is_valid_utf8(stripped)) {
        body.reserve(stripped.size());
        for (char c : stripped)
            if (c != '\0') body += c;
        if (!host::is_valid_utf8(body)) body = clean_utf8(body);
        source = body;
    }
    if (source.size() > static_cast<size_t>(INT32_MAX)) throw HtmlError("page too large to parse (over 2 GiB)");
    if (source.empty()) source = "<html/>";

    utils::NoForkInside libxml2;
    Quiet quiet;
    std::shared_ptr<Document> d(new Document());
    d->url_ = std::move(url);
    if (pack_rows) d->packed_ = std::make_unique<PackedRows>();
    d->doc_ = read_html(source, d->url_, d->packed_.get());
    if (d->doc_) d->root_ = xmlDocGetRootElement(d->doc_);
    if (!d->root_) {
        if (d->doc_) xmlFreeDoc(d->doc_);
        d->packed_.reset();
        d->doc_ = read_html("<html/>", d->url_);
        if (!d->doc_) throw std::bad_alloc();
        d->root_ = xmlDocGetRootElement(d->doc_);
        if (!d->root_) throw HtmlError("the HTML parser gave no document");
    }
    d->depth_ = element_depth(d->root_);
    if (d->packed_) {
        d->depth_ = std::max(d->depth_, d->packed_->deepest_cell);
        std::string().swap(d->packed_->scratch);
        if (d->packed_->live)
            d->doc_->_private = d->packed_.get();
        else
            d->packed_.reset();
    }
    return d;
}

Document::~Document() {
    utils::NoForkInside libxml2;
    if (doc_) xmlFreeDoc(doc_);
}

bool is_packed_row(const xmlNode* node) {
    return node && node->type == XML_ELEMENT_NODE && node->_private && node->doc && node->doc->_private;
}

namespace {

// Takes the bytes of a packed row: the row is no longer packed.
std::string take_bytes(xmlNodePtr row) {
    auto* packed = static_cast<PackedRows*>(row->doc->_private);
    const size_t index = reinterpret_cast<uintptr_t>(row->_private) - 1;
    std::string bytes;
    bytes.swap(packed->rows.at(index));
    row->_private = nullptr;
    --packed->live;
    return bytes;
}

}  // namespace

void unpack_row(xmlNodePtr row) {
    if (!is_packed_row(row)) return;
    make_children(row, take_bytes(row));
}

void drop_packed_row(xmlNodePtr row) {
    if (is_packed_row(row)) take_bytes(row);
}

RowReader::RowReader(xmlNodePtr row) : row_(row) {
    if (!is_packed_row(row)) return;
    bytes_ = take_bytes(row);
    if (bytes_.size() > kWholeBytes) return;
    // a short row is made whole at once
    make_children(row, bytes_);
    std::string().swap(bytes_);
    whole_ = true;
}

xmlNodePtr RowReader::next() {
    if (whole_) return given_ = given_ ? given_->next : row_->children;
    if (given_ && given_->next) return given_ = given_->next;
    // The batch given is read: its nodes go, and the next batch is made.
    drop_children(row_);
    given_ = nullptr;
    if (at_ >= bytes_.size()) {
        std::string().swap(bytes_);
        at_ = 0;
        return nullptr;
    }
    PackedReader in{bytes_.data() + at_};
    const char* end = bytes_.data() + bytes_.size();
    for (size_t n = 0; n < kBatch && in.at < end; ++n) {
        link_child(row_, make_child(row_->doc, in));
        at_ = static_cast<size_t>(in.at - bytes_.data());
    }
    return given_ = row_->children;
}

bool read_packed_cells(const xmlNode* row, const std::function<void(const PackedCell&)>& f) {
    if (!is_packed_row(row)) return false;
    const auto* packed = static_cast<const PackedRows*>(row->doc->_private);
    const std::string& bytes = packed->rows.at(reinterpret_cast<uintptr_t>(row->_private) - 1);
    PackedReader in{bytes.data()};
    const char* end = bytes.data() + bytes.size();
    PackedCell cell;
    while (in.at < end) {
        const unsigned char kind = static_cast<unsigned char>(*in.at++);
        if (kind == kPackedText) {
            in.text();
            continue;
        }
        cell.th = kind == kPackedTh;
        cell.attributes.clear();
        cell.text.clear();
        for (size_t n = in.number(); n > 0; --n) {
            std::string_view name = in.text();
            const bool has_value = *in.at++ != 0;
            cell.attributes.emplace_back(name, has_value ? in.text() : std::string_view());
        }
        for (size_t n = in.number(); n > 0; --n) cell.text += in.text();
        f(cell);
    }
    return true;
}

std::optional<std::string_view> PackedCell::attribute(std::string_view name) const {
    for (const auto& [n, v] : attributes)
        if (n == name) return v;
    return std::nullopt;
}

void unpack_rows_within(xmlNodePtr top) {
    if (!top || !top->doc || !top->doc->_private || !static_cast<PackedRows*>(top->doc->_private)->live) return;
    walk_descendants<true>(top, [](xmlNodePtr) { return true; });
}

// ------------------------------------------------------------------ Selector

Selector::Selector(DocumentPtr doc) : doc_(std::move(doc)), node_(doc_->root()), kind_(Kind::Element) {}

Selector::Selector(DocumentPtr doc, xmlNodePtr node) : doc_(std::move(doc)), node_(node) {
    switch (node->type) {
        case XML_ELEMENT_NODE:
            kind_ = Kind::Element;
            break;
        case XML_COMMENT_NODE:
        case XML_PI_NODE:
            kind_ = Kind::Comment;
            break;
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
            kind_ = Kind::Text;
            value_ = node->content ? reinterpret_cast<const char*>(node->content) : "";
            break;
        default:
            kind_ = Kind::Value;
            value_ = node_content(node);
            break;
    }
}

Selector Selector::of_string(std::string value, Kind kind) {
    Selector s;
    s.kind_ = kind;
    s.value_ = std::move(value);
    return s;
}

SelectorList Selector::css(std::string_view query) const {
    std::string xp = translated(query);
    if (kind_ != Kind::Element && kind_ != Kind::Comment) return {};
    return evaluate(doc_, node_, xp);
}

SelectorList Selector::xpath(std::string_view query) const {
    if (kind_ != Kind::Element && kind_ != Kind::Comment) return {};
    return evaluate(doc_, node_, query);
}

std::string Selector::get() const {
    if (kind_ == Kind::Element || kind_ == Kind::Comment) return serialize(node_);
    return value_;
}

Attributes Selector::attrib() const {
    if (kind_ == Kind::Comment) return {};
    if (kind_ != Kind::Element) throw NotAnElement("a text or value selection has no attributes");
    Attributes out;
    for (xmlAttrPtr a = node_->properties; a; a = a->next) {
        std::string name = reinterpret_cast<const char*>(a->name);
        out.emplace_back(std::move(name), node_content(reinterpret_cast<xmlNodePtr>(a)));
    }
    return out;
}

std::optional<std::string> Selector::attr(std::string_view name) const {
    if (kind_ != Kind::Element) return std::nullopt;
    for (xmlAttrPtr a = node_->properties; a; a = a->next)
        if (name == reinterpret_cast<const char*>(a->name)) return node_content(reinterpret_cast<xmlNodePtr>(a));
    return std::nullopt;
}

std::string Selector::name() const {
    if (kind_ != Kind::Element || !node_->name) return {};
    return reinterpret_cast<const char*>(node_->name);
}

std::string Selector::text() const {
    if (kind_ != Kind::Element) return kind_ == Kind::Comment ? node_content(node_) : value_;
    unpack_rows_within(node_);
    std::string out;
    xmlNodePtr n = node_->children;
    while (n) {
        if ((n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) && n->content)
            out += reinterpret_cast<const char*>(n->content);
        if (n->type == XML_ELEMENT_NODE && n->children) {
            n = n->children;
            continue;
        }
        while (n && !n->next) {
            n = n->parent;
            if (n == node_) return out;
        }
        if (n) n = n->next;
    }
    return out;
}

// ------------------------------------------------------------------ SelectorList

SelectorList SelectorList::css(std::string_view query) const {
    std::string xp = translated(query);
    SelectorList out;
    for (const Selector& s : items_)
        if (s.kind() == Selector::Kind::Element || s.kind() == Selector::Kind::Comment)
            out.extend(evaluate(s.document(), s.node(), xp));
    return out;
}

SelectorList SelectorList::xpath(std::string_view query) const {
    SelectorList out;
    for (const Selector& s : items_) out.extend(s.xpath(query));
    return out;
}

std::optional<std::string> SelectorList::get() const {
    if (items_.empty()) return std::nullopt;
    return items_.front().get();
}

std::vector<std::string> SelectorList::getall() const {
    std::vector<std::string> out;
    out.reserve(items_.size());
    for (const Selector& s : items_) out.push_back(s.get());
    return out;
}

Attributes SelectorList::attrib() const {
    if (items_.empty()) return {};
    return items_.front().attrib();
}

// ------------------------------------------------------------------ markup

std::string serialize(xmlNodePtr node) {
    unpack_rows_within(node);
    Quiet quiet;
    xmlOutputBufferPtr buf = xmlAllocOutputBuffer(nullptr);
    if (!buf) throw std::bad_alloc();
    htmlNodeDumpFormatOutput(buf, node->doc, node, "UTF-8", 0);
    xmlOutputBufferFlush(buf);
    std::string out(reinterpret_cast<const char*>(xmlOutputBufferGetContent(buf)), xmlOutputBufferGetSize(buf));
    xmlOutputBufferClose(buf);
    return out;
}

std::string remove_tags(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    while (i < s.size()) {
        char c = s[i];
        if (c != '<' || i + 1 >= s.size()) {
            out += c;
            ++i;
            continue;
        }
        char n = s[i + 1];
        size_t end = std::string_view::npos;
        if (s.compare(i, 4, "<!--") == 0) {
            size_t close = s.find("-->", i + 4);
            end = close == std::string_view::npos ? s.size() : close + 3;
        } else if (n == '!' || n == '?') {
            size_t close = s.find('>', i + 2);
            end = close == std::string_view::npos ? s.size() : close + 1;
        } else if (is_alpha(n) || (n == '/' && i + 2 < s.size() && is_alpha(s[i + 2]))) {
            // a start or end tag: up to the '>' that is outside quoted attribute values
            size_t j = i + 1;
            char quote = 0;
            for (; j < s.size(); ++j) {
                char d = s[j];
                if (quote) {
                    if (d == quote) quote = 0;
                } else if (d == '"' || d == '\'') {
                    // quotes open a value only after '='
                    size_t k = j;
                    while (k > i && (s[k - 1] == ' ' || s[k - 1] == '\t' || s[k - 1] == '\n' || s[k - 1] == '\r' ||
                                     s[k - 1] == '\f'))
                        --k;
                    if (k > i && s[k - 1] == '=') quote = d;
                } else if (d == '>') {
                    break;
                }
            }
            end = j < s.size() ? j + 1 : s.size();
        }
        if (end == std::string_view::npos) {
            out += c;
            ++i;
        } else {
            i = end;
        }
    }
    return out;
}

}  // namespace orvant::html
