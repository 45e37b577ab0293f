// The HTML document layer: a page parsed with libxml2's HTML parser, its nodes, XPath and CSS
// selection, markup and text. Every HTML component (loaders, parsers, spiders) reads pages
// through this one layer.
//
// Parsing (Document::parse) follows what a Python stack built on lxml does with a response text:
// the text is stripped of white space at both ends (the host's white-space set), NUL characters
// are removed, an empty text becomes "<html/>", and the bytes go to htmlCtxtReadMemory as UTF-8
// with recover, no network, no error or warning output and huge-tree parsing. A page that yields
// no root element is parsed as "<html/>". Bytes that are not well-formed UTF-8 are replaced by
// U+FFFD first (libxml2 would otherwise switch the rest of the page to Latin-1).
//
// Selection: a Selector stands for one result of a query: an element, a text node, a comment, an
// attribute value or a plain string (the value of an XPath string, number or boolean). A
// SelectorList is the results of a query in document order. css() translates the query to XPath
// (css_to_xpath.h) and evaluates that. Queries on a Selector that is not an element (or comment)
// give an empty list. An XPath query that libxml2 refuses, and a CSS query outside the supported
// subset, throw QueryError; nothing is ever silently empty because a query was not understood.
//
// Markup: Selector::get() of an element is what lxml's tostring(el, method="html",
// encoding="unicode", with_tail=False) writes (libxml2's HTML serializer, UTF-8, no named
// entities for non-ASCII); of a text node or attribute value, its text (character references
// decoded); of a number, the host's str() of the float; of a boolean, "1" or "0".
//
// Depth: the parser keeps any nesting (huge-tree mode); every walk here is iterative, and
// Document::depth() tells a caller with a recursive walk how deep the page goes.
//
// Packed rows: a reader that walks a page once and frees what it has read (the loaders) may ask for
// its table rows packed. A `tr` that is a row of a table (or of its thead, tbody or tfoot) and holds
// only td and th cells of plain text (text children only; attributes without namespace, other than
// id), with text between them, is then kept as its bytes once the parser has closed it: the row
// element stays, its children go, and unpack_row() makes them again exactly as they were (names,
// attributes in order, texts). Every row of a large table otherwise costs two tree nodes per cell.
// A row's cells are packed as the parser closes them, so that a row of very many cells never
// stands whole as nodes either; a reader may read them a child at a time (RowReader) or a cell at a
// time without nodes (read_packed_cells).
// serialize() and Selector::text() unpack the rows inside what they read; XPath and CSS queries see
// a packed row without children, so a page parsed so is for one reader that unpacks the rows it
// walks (its head queries never look into table cells).
//
// Lifetime: Selectors hold the document alive (shared ownership); documents are never changed
// after parsing (except to unpack packed rows), so selections from one document without packed
// rows may be read from several threads.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct _xmlDoc;
struct _xmlNode;

namespace orvant::html {

// Base of the errors of this layer.
struct HtmlError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A query that cannot be evaluated: XPath that libxml2 refuses, or CSS that is malformed or
// outside the supported subset. The message names the query.
struct QueryError : HtmlError {
    using HtmlError::HtmlError;
};
// An element-only operation (attrib) asked of a text node, attribute value or string.
struct NotAnElement : HtmlError {
    using HtmlError::HtmlError;
};

class Document {
public:
    // Parses `text` (UTF-8) as above; `url` is kept as the document's URL. With `pack_rows`, plain
    // table rows are packed (see above).
    static std::shared_ptr<const Document> parse(std::string_view text, std::string url = {}, bool pack_rows = false);
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    _xmlDoc* raw() const { return doc_; }
    _xmlNode* root() const { return root_; }  // the root element (never null)
    const std::string& url() const { return url_; }
    // Largest element nesting of the page (the root element is 1).
    size_t depth() const { return depth_; }

    struct PackedRows;

private:
    Document() = default;
    std::unique_ptr<PackedRows> packed_;
    _xmlDoc* doc_ = nullptr;
    _xmlNode* root_ = nullptr;
    std::string url_;
    size_t depth_ = 0;
};
using DocumentPtr = std::shared_ptr<const Document>;

class SelectorList;

using Attributes = std::vector<std::pair<std::string, std::string>>;  // in document order

class Selector {
public:
    enum class Kind {
        Element,  // an element node
        Comment,  // a comment or processing instruction (queries work, attrib is empty)
        Text,     // a text node: value() is its text
        Value,    // an attribute value or a string result: value() is the text
        Number,   // an XPath number: value() is its str()
        Boolean,  // an XPath boolean: value() is "1" or "0"
    };

    // The root element of a document.
    explicit Selector(DocumentPtr doc);
    // A node of `doc` (element, comment, text or attribute).
    Selector(DocumentPtr doc, _xmlNode* node);
    // A plain string result.
    static Selector of_string(std::string value, Kind kind = Kind::Value);

    Kind kind() const { return kind_; }
    bool is_element() const { return kind_ == Kind::Element; }
    _xmlNode* node() const { return node_; }  // null for strings, numbers and booleans
    const DocumentPtr& document() const { return doc_; }

    // Query relative to this node; empty unless it is an element or comment.
    SelectorList css(std::string_view query) const;
    SelectorList xpath(std::string_view query) const;

    // Markup of an element or comment, text of everything else.
    std::string get() const;
    // Attributes of an element (a comment has none); throws NotAnElement otherwise.
    Attributes attrib() const;
    // One attribute of an element; nullopt when absent or when this is not an element.
    std::optional<std::string> attr(std::string_view name) const;
    // Tag name of an element, "" for anything else (what xpath("name()").get() gives).
    std::string name() const;
    // Text content: all descendant text of an element, in document order; value() otherwise.
    std::string text() const;
    // The text of a Text/Value/Number/Boolean selector.
    const std::string& value() const { return value_; }

private:
    Selector() = default;
    DocumentPtr doc_;
    _xmlNode* node_ = nullptr;
    Kind kind_ = Kind::Value;
    std::string value_;
};

class SelectorList {
public:
    SelectorList() = default;
    explicit SelectorList(std::vector<Selector> items) : items_(std::move(items)) {}

    // The query applied to every member, results concatenated in member order.
    SelectorList css(std::string_view query) const;
    SelectorList xpath(std::string_view query) const;
    // get() of the first member; nullopt when empty.
    std::optional<std::string> get() const;
    std::vector<std::string> getall() const;
    // attrib of the first member; empty when the list is empty.
    Attributes attrib() const;

    size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    const Selector& operator[](size_t i) const { return items_[i]; }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }
    const std::vector<Selector>& items() const { return items_; }
    void append(Selector s) { items_.push_back(std::move(s)); }
    void extend(const SelectorList& other) { items_.insert(items_.end(), other.items_.begin(), other.items_.end()); }

private:
    std::vector<Selector> items_;
};

// A parsed page with its URL: the response object of the HTML components.
class Response {
public:
    Response(std::string url, std::string_view text, bool pack_rows = false)
        : url_(std::move(url)), doc_(Document::parse(text, url_, pack_rows)), root_(doc_) {}
    const std::string& url() const { return url_; }
    const DocumentPtr& document() const { return doc_; }
    const Selector& selector() const { return root_; }
    SelectorList css(std::string_view query) const { return root_.css(query); }
    SelectorList xpath(std::string_view query) const { return root_.xpath(query); }

private:
    std::string url_;
    DocumentPtr doc_;
    Selector root_;
};

// Whether `node` is a packed row.
bool is_packed_row(const _xmlNode* node);
// Makes the children of a packed row again (nothing for any other node). Throws std::bad_alloc.
void unpack_row(_xmlNode* node);
// Lets a packed row's bytes go: the row then stands without children (nothing for any other node).
void drop_packed_row(_xmlNode* node);

// Reads a packed row a child at a time, for a walk that reads each node once and frees what it has
// read: it takes the row's bytes (the row is no longer packed) and makes the row's children again
// as the last children of the row; next() gives the next child, null at the end. A short row is
// made whole at once; a long one a batch at a time, each batch freed by the call after its last
// child, so a row of very many cells never stands whole as nodes. Nothing for a row that is not
// packed (next() is null).
class RowReader {
public:
    explicit RowReader(_xmlNode* row);
    _xmlNode* next();

private:
    static constexpr size_t kBatch = 256;
    static constexpr size_t kWholeBytes = size_t(64) << 10;
    _xmlNode* row_;
    bool whole_ = false;
    std::string bytes_;
    size_t at_ = 0;
    _xmlNode* given_ = nullptr;
};

// A cell of a packed row read from its bytes: whether it is a th, its attributes as the page gives
// them (in order; "" for one without a value) and its text (its texts joined). The views are valid
// while the reader's call lasts.
struct PackedCell {
    bool th = false;
    std::vector<std::pair<std::string_view, std::string_view>> attributes;
    std::string text;
    // The first attribute of that name; nullopt when there is none.
    std::optional<std::string_view> attribute(std::string_view name) const;
};
// Calls f with each cell of a packed row in order, without making nodes (text between cells is not
// read); false when `row` is not packed.
bool read_packed_cells(const _xmlNode* row, const std::function<void(const PackedCell&)>& f);
// Unpacks every packed row inside `node`, and `node` itself.
void unpack_rows_within(_xmlNode* node);

// The markup of a node as lxml's tostring(node, method="html", encoding="unicode",
// with_tail=False) writes it.
std::string serialize(_xmlNode* node);

// All tags and comments removed from a piece of markup, nothing else changed (character
// references stay as written): what w3lib's remove_tags(markup) returns.
std::string remove_tags(std::string_view markup);

}  // namespace orvant::html
