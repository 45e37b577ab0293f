/*
 * Translates a CSS selector group into one XPath expression. Tokenizer splits the query into white
 * space, names, hashes, strings, numbers and single-character delimiters. Parser walks those
 * tokens and builds one XPathExpr per comma-separated selector: ids, classes, attribute tests and
 * pseudo-classes become predicate conditions, and combinators become axis steps. css_to_xpath
 * prefixes each result with "descendant-or-self::" and joins them with " | ". Bad input raises
 * QueryError worded as invalid or unsupported, and the nesting of :not, :is and :has is capped at
 * kMaxNesting.
 */
#include "platform/html/css_to_xpath.h"

#include <optional>
#include <vector>

#include "host/host_rules.h"
#include "platform/html/html_document.h"

namespace orvant::html {

namespace {

// Nesting of :is()/:not()/:has() arguments accepted in one query.
constexpr int kMaxNesting = 32;

// ------------------------------------------------------------------ tokens

enum class Tok { S, Ident, Hash, String, Number, Delim, Eof };

// value holds decoded text: names with escapes resolved, strings without their quotes, white space
// as a single " ".
struct Token {
    Tok type;
    std::string value;
    bool is_delim(char c) const { return type == Tok::Delim && value.size() == 1 && value[0] == c; }
};

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Bytes of 0x80 and above count as name characters, so UTF-8 letters pass through names unchanged.
bool is_nmstart(unsigned char c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80; }
bool is_nmchar(unsigned char c) { return is_nmstart(c) || (c >= '0' && c <= '9') || c == '-'; }
bool is_css_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

class Tokenizer {
public:
    Tokenizer(std::string_view s, std::string_view query) : s_(s), query_(query) {}

    // The order of the checks decides ambiguous input. Names are tried before numbers, so "-a" is
    // a name but "-1" is a number, and "#" is a Hash only when a name character follows it. A
    // comment is dropped, and an unclosed one swallows the rest of the query. The trailing Eof
    // lets the parser peek without bounds checks.
    std::vector<Token> run() {
        std::vector<Token> out;
        while (pos_ < s_.size()) {
            char c = s_[pos_];
            if (is_css_space(c)) {
                while (pos_ < s_.size() && is_css_space(s_[pos_])) ++pos_;
                out.push_back({Tok::S, " "});
                continue;
            }
            if (starts_ident(pos_)) {
                out.push_back({Tok::Ident, name_chars(true)});
                continue;
            }
            if (c == '#' && pos_ + 1 < s_.size() && starts_nmchar(pos_ + 1)) {
                ++pos_;
                out.push_back({Tok::Hash, name_chars(false)});
                continue;
            }
            if (c == '"' || c == '\'') {
                out.push_back({Tok::String, string_token(c)});
                continue;
            }
            if (size_t n = number_length(pos_)) {
                out.push_back({Tok::Number, std::string(s_.substr(pos_, n))});
                pos_ += n;
                continue;
            }
            if (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '*') {
                size_t end = s_.find("*/", pos_ + 2);
                pos_ = end == std::string_view::npos ? s_.size() : end + 2;
                continue;
            }
            out.push_back({Tok::Delim, std::string(1, c)});
            ++pos_;
        }
        out.push_back({Tok::Eof, ""});
        return out;
    }

private:
    [[noreturn]] void fail(const std::string& what) const {
        throw QueryError("invalid CSS query '" + std::string(query_) + "': " + what);
    }
    // An escape starts at i: a backslash not followed by a line break.
    bool escape_at(size_t i) const {
        // A backslash at the very end is not an escape, so name_chars stops there and the
        // tokenizer emits it as a Delim.
        return i + 1 < s_.size() && s_[i] == '\\' && s_[i + 1] != '\n' && s_[i + 1] != '\r' && s_[i + 1] != '\f';
    }
    bool starts_nmchar(size_t i) const { return is_nmchar(static_cast<unsigned char>(s_[i])) || escape_at(i); }
    bool starts_ident(size_t i) const {
        // One leading "-" may precede the name start, so "-x" starts a name but "--x" does not.
        if (s_[i] == '-') ++i;
        if (i >= s_.size()) return false;
        return is_nmstart(static_cast<unsigned char>(s_[i])) || escape_at(i);
    }
    // One escape at pos_ (a backslash), decoded; pos_ moves past it.
    void escape(std::string& out) {
        // Reads up to six hex digits and swallows one following white space, counting CRLF as one,
        // so "\31 23" decodes to "123". A code point of zero, above 0x10FFFF or a surrogate
        // becomes U+FFFD. Any other escape copies the next code point as it stands, so "\." gives
        // ".".
        ++pos_;  // the backslash
        if (is_hex(s_[pos_])) {
            size_t n = 0;
            char32_t cp = 0;
            while (n < 6 && pos_ < s_.size() && is_hex(s_[pos_])) {
                char h = s_[pos_++];
                // OR-ing with 0x20 lowercases A to F, so 'C' becomes 'c' and yields 12.
                cp = cp * 16 + static_cast<char32_t>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
                ++n;
            }
            if (pos_ + 1 < s_.size() && s_[pos_] == '\r' && s_[pos_ + 1] == '\n')
                pos_ += 2;
            else if (pos_ < s_.size() && (is_css_space(s_[pos_])))
                ++pos_;
            if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) cp = 0xFFFD;
            host::append_utf8(out, cp);
            return;
        }
        size_t i = pos_;
        // Copies exactly the bytes that host::next_code_point steps over, so a multibyte character
        // is kept whole.
        host::next_code_point(s_, i);
        out.append(s_.substr(pos_, i - pos_));
        pos_ = i;
    }
    std::string name_chars(bool ident) {
        std::string out;
        // Only identifiers take a leading "-" here; in a hash "-" is an ordinary name character
        // anyway.
        if (ident && s_[pos_] == '-') out += s_[pos_++];
        while (pos_ < s_.size()) {
            if (s_[pos_] == '\\' && escape_at(pos_)) {
                escape(out);
            } else if (is_nmchar(static_cast<unsigned char>(s_[pos_]))) {
                out += s_[pos_++];
            } else {
                break;
            }
        }
        return out;
    }
    // A backslash before a line feed, form feed, CR or CRLF continues the string and adds nothing.
    // A raw line break or the end of the query before the closing quote throws.
    std::string string_token(char quote) {
        ++pos_;
        std::string out;
        while (true) {
            if (pos_ >= s_.size()) fail("unclosed string");
            char c = s_[pos_];
            if (c == quote) {
                ++pos_;
                return out;
            }
            if (c == '\n' || c == '\r' || c == '\f') fail("line break inside a string");
            if (c == '\\') {
                if (pos_ + 1 >= s_.size()) fail("unclosed string");
                char n = s_[pos_ + 1];
                if (n == '\n' || n == '\f') {
                    pos_ += 2;
                } else if (n == '\r') {
                    pos_ += (pos_ + 2 < s_.size() && s_[pos_ + 2] == '\n') ? 3 : 2;
                } else {
                    escape(out);
                }
                continue;
            }
            out += c;
            ++pos_;
        }
    }
    // Accepts an optional sign, digits, and a fraction only when a digit follows the dot. It
    // returns 0 when there are no digits at all, so "+" alone stays a Delim for the combinator,
    // while ".5" is a number.
    size_t number_length(size_t i) const {
        size_t start = i;
        if (i < s_.size() && (s_[i] == '+' || s_[i] == '-')) ++i;
        size_t digits = 0;
        while (i < s_.size() && s_[i] >= '0' && s_[i] <= '9') ++i, ++digits;
        if (i + 1 < s_.size() && s_[i] == '.' && s_[i + 1] >= '0' && s_[i + 1] <= '9') {
            ++i;
            while (i < s_.size() && s_[i] >= '0' && s_[i] <= '9') ++i;
            return i - start;
        }
        return digits ? i - start : 0;
    }

    std::string_view s_;
    std::string_view query_;
    size_t pos_ = 0;
};

// ------------------------------------------------------------------ XPath expressions

std::string ascii_lower(std::string s) {
    // Only ASCII letters are lowered; non-ASCII names keep their case.
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

// Names that pass can be written straight into XPath as a name test or @attr; the others are
// compared through name() = literal.
bool is_safe_name(const std::string& s) {
    if (s.empty()) return false;
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (!alpha(s[0])) return false;
    for (char c : s)
        if (!alpha(c) && !(c >= '0' && c <= '9') && c != '.' && c != '-') return false;
    return true;
}

// XPath 1.0 literals have no escapes, so a string holding both quote kinds is split into runs.
// Quote runs are wrapped in double quotes and everything else in single quotes: a'b"c becomes
// concat('a',"'",'b"c').
std::string xpath_literal(const std::string& s) {
    if (s.find('\'') == std::string::npos) return "'" + s + "'";
    if (s.find('"') == std::string::npos) return "\"" + s + "\"";
    // concat() of the runs of single quotes and the text between them
    std::string out = "concat(";
    bool first = true;
    size_t i = 0;
    while (i < s.size()) {
        size_t j = i;
        bool quotes = s[i] == '\'';
        while (j < s.size() && (s[j] == '\'') == quotes) ++j;
        std::string part = s.substr(i, j - i);
        if (!first) out += ",";
        first = false;
        out += quotes ? "\"" + part + "\"" : "'" + part + "'";
        i = j;
    }
    return out + ")";
}

// One location path under construction. path is everything before the final step, element its node
// test and condition its predicate; textnode and attribute are only applied when str() renders it.
struct XPathExpr {
    std::string path;
    std::string element = "*";
    std::string condition;
    bool textnode = false;
    std::optional<std::string> attribute;

    std::string base() const {
        std::string p = path + element;
        if (!condition.empty()) p += "[" + condition + "]";
        return p;
    }
    std::string str() const {
        std::string p = base();
        auto ends_with = [&](std::string_view tail) {
            return p.size() >= tail.size() && p.compare(p.size() - tail.size(), tail.size(), tail) == 0;
        };
        if (textnode) {
            if (p == "*")
                p = "text()";
            else if (ends_with("::*/*"))
                p = p.substr(0, p.size() - 3) + "text()";
            else
                p += "/text()";
        }
        if (attribute) {
            if (ends_with("::*/*")) p = p.substr(0, p.size() - 2);
            p += "/@" + *attribute;
        }
        return p;
    }
    // Both sides are parenthesised so an existing "or" keeps its grouping: "a" then "b" gives "(a)
    // and (b)".
    XPathExpr& add_condition(const std::string& c, const char* conj = "and") {
        if (!condition.empty())
            condition = "(" + condition + ") " + conj + " (" + c + ")";
        else
            condition = c;
        return *this;
    }
    // Moves the element name into the predicate as name() = '...', leaving "*", so that position()
    // tests count every sibling rather than only those with that name.
    void add_name_test() {
        if (element == "*") return;
        add_condition("name() = " + xpath_literal(element));
        element = "*";
    }
    // Makes other the final step: this step's rendered base plus the combiner becomes the new
    // path, and other's element, condition, text and attribute flags are adopted. With
    // inner_condition, other's predicate and the closing text go into the element, so :has
    // descendants render as "[descendant::p[cond]]".
    XPathExpr& join(const std::string& combiner, const XPathExpr& other, const char* closing = nullptr,
                    bool inner_condition = false) {
        std::string p = base() + combiner;
        if (other.path != "*/") p += other.path;
        path = p;
        if (!inner_condition) {
            element = other.element + (closing ? closing : "");
            condition = other.condition;
        } else {
            element = other.element;
            if (!other.condition.empty()) element += "[" + other.condition + "]";
            if (closing) element += closing;
        }
        textnode = other.textnode;
        attribute = other.attribute;
        return *this;
    }
};

// ------------------------------------------------------------------ parser and translator

struct PseudoElement {
    std::string name;
    bool functional = false;
    std::vector<Token> args;
};

class Parser {
public:
    // The depth is checked before tokenizing because :has() builds a fresh Parser one level
    // deeper, and this bounds that recursion.
    Parser(std::string_view css, std::string_view query, int depth) : query_(query), depth_(depth) {
        if (depth_ > kMaxNesting) fail("selectors nested too deeply");
        tokens_ = Tokenizer(css, query).run();
    }

    // parse_selector_group, translated
    std::vector<std::pair<XPathExpr, std::optional<PseudoElement>>> group() {
        std::vector<std::pair<XPathExpr, std::optional<PseudoElement>>> out;
        skip_whitespace();
        while (true) {
            out.push_back(selector());
            if (peek().is_delim(',')) {
                next();
                skip_whitespace();
            } else {
                break;
            }
        }
        return out;
    }

private:
    [[noreturn]] void fail(const std::string& what) const {
        throw QueryError("invalid CSS query '" + std::string(query_) + "': " + what);
    }
    [[noreturn]] void unsupported(const std::string& what) const {
        throw QueryError("unsupported CSS query '" + std::string(query_) + "': " + what + " is not supported");
    }
    // next() never moves past Eof, so peek is always in range.
    const Token& peek() const { return tokens_[pos_]; }
    const Token& next() {
        const Token& t = tokens_[pos_];
        used_.push_back(pos_);
        if (t.type != Tok::Eof) ++pos_;
        return t;
    }
    void skip_whitespace() {
        // At most one S token is skipped, which is enough because the tokenizer merges each run of
        // white space.
        if (peek().type == Tok::S) next();
    }
    std::string next_ident() {
        const Token& t = next();
        if (t.type != Tok::Ident) fail("expected a name, got '" + t.value + "'");
        return t.value;
    }
    // used_ records the index of every consumed token in order; used_back(1) is the most recent.
    const Token& used_back(size_t k) const { return tokens_[used_[used_.size() - k]]; }

    std::pair<XPathExpr, std::optional<PseudoElement>> selector() {
        auto [result, pseudo] = simple_selector(false);
        while (true) {
            skip_whitespace();
            const Token& p = peek();
            if (p.type == Tok::Eof || p.is_delim(',')) break;
            // A pseudo-element may only end a selector, so any further compound after one is an
            // error.
            if (pseudo) fail("pseudo-element ::" + pseudo->name + " not at the end of a selector");
            std::string combinator = " ";
            if (p.is_delim('+') || p.is_delim('>') || p.is_delim('~')) {
                combinator = next().value;
                skip_whitespace();
            }
            auto [right, right_pseudo] = simple_selector(false);
            pseudo = std::move(right_pseudo);
            if (combinator == " ") {
                result.join("/descendant-or-self::*/", right);
            } else if (combinator == ">") {
                result.join("/", right);
            } else if (combinator == "+") {
                result.join("/following-sibling::", right);
                result.add_name_test();
                result.add_condition("position() = 1");
            } else {
                result.join("/following-sibling::", right);
            }
        }
        if (pseudo) result = pseudo_element(result, *pseudo);
        return {result, pseudo};
    }

    // ::attr(name) selects that attribute and ::text selects text nodes; every other name is
    // unsupported, including the four legacy single-colon names.
    XPathExpr pseudo_element(XPathExpr xpath, const PseudoElement& pe) {
        if (pe.functional) {
            if (pe.name != "attr") unsupported("the pseudo-element ::" + pe.name + "()");
            if (pe.args.size() != 1 || (pe.args[0].type != Tok::String && pe.args[0].type != Tok::Ident))
                fail("::attr() takes one name");
            XPathExpr out;
            out.path = xpath.path, out.element = xpath.element, out.condition = xpath.condition;
            out.attribute = pe.args[0].value;
            return out;
        }
        if (pe.name != "text") unsupported("the pseudo-element ::" + pe.name);
        XPathExpr out;
            out.path = xpath.path, out.element = xpath.element, out.condition = xpath.condition;
        out.textnode = true;
        return out;
    }

    // Reads an optional type or "*", then ids, classes, attribute tests and pseudo-classes until
    // white space, a combinator, a comma, Eof, or ")" inside a function. bare_star stays true
    // until anything other than "*" is read, which gates the :scope position check. Consuming no
    // token at all is an error.
    std::pair<XPathExpr, std::optional<PseudoElement>> simple_selector(bool inside_negation) {
        skip_whitespace();
        size_t start = used_.size();
        XPathExpr result;
        bool bare_star = true;  // nothing but an implied "*" so far
        const Token& p = peek();
        if (p.type == Tok::Ident || p.is_delim('*')) {
            Token t = next();
            if (peek().is_delim('|')) unsupported("a namespace prefix");
            if (t.type == Tok::Ident) {
                std::string element = ascii_lower(t.value);
                result.element = element;
                // A type name that is not a plain XPath name is matched through name() instead of
                // being written as a node test.
                if (!is_safe_name(element)) result.add_name_test();
                bare_star = false;
            }
        }
        std::optional<PseudoElement> pseudo;
        while (true) {
            const Token& q = peek();
            if (q.type == Tok::S || q.type == Tok::Eof || q.is_delim(',') || q.is_delim('+') || q.is_delim('>') ||
                q.is_delim('~') || (inside_negation && q.is_delim(')')))
                break;
            if (pseudo) fail("pseudo-element ::" + pseudo->name + " not at the end of a selector");
            if (q.type == Tok::Hash) {
                std::string id = next().value;
                result.add_condition("@id = " + xpath_literal(id));
                bare_star = false;
            } else if (q.is_delim('.')) {
                next();
                std::string cls = next_ident();
                // A class is a whitespace-separated word test on @class, the same test as
                // [class~=name].
                add_includes(result, "@class", cls);
                bare_star = false;
            } else if (q.is_delim('|')) {
                unsupported("a namespace prefix");
            } else if (q.is_delim('[')) {
                next();
                attribute(result);
                bare_star = false;
            } else if (q.is_delim(':')) {
                next();
                if (peek().is_delim(':')) {
                    next();
                    PseudoElement pe;
                    pe.name = ascii_lower(next_ident());
                    if (peek().is_delim('(')) {
                        next();
                        pe.functional = true;
                        pe.args = arguments();
                    }
                    pseudo = std::move(pe);
                    continue;
                }
                std::string ident = next_ident();
                std::string lower = ascii_lower(ident);
                // The CSS2 single-colon pseudo-elements are recorded as pseudo-elements, not
                // pseudo-classes, and so are rejected by pseudo_element or by any selector that
                // follows them.
                if (lower == "first-line" || lower == "first-letter" || lower == "before" || lower == "after") {
                    pseudo = PseudoElement();
                    pseudo->name = ident;
                    continue;
                }
                if (!peek().is_delim('(')) {
                    // The check runs only when nothing precedes :scope in the compound; its
                    // condition "1" matches anything.
                    if (lower == "scope" && bare_star) check_scope_position();
                    pseudo_class(result, lower);
                    bare_star = false;
                    continue;
                }
                next();
                skip_whitespace();
                // :not takes one compound, with no nested :not and no pseudo-element. Its type is
                // folded into the condition, and an argument with no test at all, such as :not(*),
                // becomes "0" and matches nothing.
                if (lower == "not") {
                    if (inside_negation) fail("nested :not()");
                    auto [arg, arg_pseudo] = nested_simple_selector();
                    const Token& close = next();
                    if (arg_pseudo) fail("pseudo-element inside :not()");
                    if (!close.is_delim(')')) fail("expected ')' after :not(");
                    arg.add_name_test();
                    if (!arg.condition.empty())
                        result.add_condition("not(" + arg.condition + ")");
                    else
                        result.add_condition("0");
                } else if (lower == "has") {
                    relation(result);
                } else if (lower == "is" || lower == "matches" || lower == "where") {
                    // the alternatives' tests joined by "or"; an alternative without a test ("*")
                    // matches every element, and so does the whole
                    std::string any;
                    bool always = false;
                    for (XPathExpr& e : simple_selector_arguments()) {
                        e.add_name_test();
                        if (e.condition.empty()) always = true;
                        else any = any.empty() ? e.condition : "(" + any + ") or (" + e.condition + ")";
                    }
                    // If any alternative matches everything, no condition is added.
                    if (!always && !any.empty()) result.add_condition(any);
                } else {
                    unsupported("the pseudo-class :" + lower + "()");
                }
                bare_star = false;
            } else {
                fail("unexpected '" + q.value + "'");
            }
        }
        if (used_.size() == start) fail("expected a selector, got '" + peek().value + "'");
        return {result, pseudo};
    }

    // A compound selector inside :not() or :is(), one level deeper.
    std::pair<XPathExpr, std::optional<PseudoElement>> nested_simple_selector() {
        // Each nested argument raises the depth, so :is(:is(...)) chains stop at kMaxNesting.
        if (++depth_ > kMaxNesting) fail("selectors nested too deeply");
        auto r = simple_selector(true);
        --depth_;
        return r;
    }

    // Collects comma-separated compounds up to the closing ")"; reaching Eof first is an error.
    std::vector<XPathExpr> simple_selector_arguments() {
        std::vector<XPathExpr> out;
        while (true) {
            auto [e, pe] = nested_simple_selector();
            if (pe) fail("pseudo-element inside a function");
            skip_whitespace();
            const Token& t = next();
            if (t.type == Tok::Eof) fail("unclosed ':is('");
            if (t.is_delim(',')) {
                skip_whitespace();
                out.push_back(std::move(e));
            } else if (t.is_delim(')')) {
                out.push_back(std::move(e));
                break;
            } else {
                fail("expected an argument, got '" + t.value + "'");
            }
        }
        return out;
    }

    void check_scope_position() const {
        // ":scope" must open a selector: the tokens used so far end with ":" "scope" at the start,
        // after leading white space, or after a comma (and white space).
        size_t n = used_.size();
        auto back = [&](size_t k) -> const Token& { return used_back(k); };
        // n == 2 means ":" and "scope" were the first two tokens; the other cases allow one
        // leading S, a comma, or a comma followed by white space.
        bool ok = n == 2 || (n == 3 && tokens_[used_[0]].type == Tok::S) || (n >= 3 && back(3).is_delim(',')) ||
                  (n >= 4 && back(3).type == Tok::S && back(4).is_delim(','));
        if (!ok) fail("\":scope\" not at the start of a selector");
    }

    // Each supported pseudo-class becomes a sibling or child count test; :empty requires no
    // element children and an empty string value.
    void pseudo_class(XPathExpr& x, const std::string& name) {
        if (name == "scope") {
            x.add_condition("1");
        } else if (name == "root") {
            x.add_condition("not(parent::*)");
        } else if (name == "first-child") {
            x.add_condition("count(preceding-sibling::*) = 0");
        } else if (name == "last-child") {
            x.add_condition("count(following-sibling::*) = 0");
        } else if (name == "only-child") {
            x.add_condition("count(parent::*/child::*) = 1");
        } else if (name == "empty") {
            x.add_condition("not(*) and not(string-length())");
        } else if (name == "first-of-type" || name == "last-of-type" || name == "only-of-type") {
            // The *-of-type tests reuse the element as a sibling name test, so a selector whose
            // element is "*" cannot use them. That includes names already moved into a name()
            // test.
            if (x.element == "*") unsupported("*:" + name);
            if (name == "first-of-type")
                x.add_condition("count(preceding-sibling::" + x.element + ") = 0");
            else if (name == "last-of-type")
                x.add_condition("count(following-sibling::" + x.element + ") = 0");
            else
                x.add_condition("count(parent::*/child::" + x.element + ") = 1");
        } else {
            unsupported("the pseudo-class :" + name);
        }
    }

    // Used only for functional pseudo-elements: idents, strings, numbers and signs are kept until
    // ")", and anything else fails.
    std::vector<Token> arguments() {
        std::vector<Token> out;
        while (true) {
            skip_whitespace();
            const Token& t = next();
            if (t.type == Tok::Ident || t.type == Tok::String || t.type == Tok::Number || t.is_delim('+') ||
                t.is_delim('-'))
                out.push_back(t);
            else if (t.is_delim(')'))
                return out;
            else
                fail("expected an argument, got '" + t.value + "'");
        }
    }

    // Reads an optional leading combinator, then concatenates the values of ident, string, number,
    // "." and "*" tokens up to ")". That text is parsed by a nested Parser, so ":has(> p.x)"
    // re-parses "p.x". White space or a hash inside the argument is rejected, and only the first
    // selector of the nested group is used.
    void relation(XPathExpr& left) {
        skip_whitespace();
        std::string combinator = " ";
        Token t = next();
        if (t.is_delim('+') || t.is_delim('-') || t.is_delim('>') || t.is_delim('~')) {
            combinator = t.value;
            skip_whitespace();
            t = next();
        }
        std::string sub;
        while (true) {
            if (t.type == Tok::Ident || t.type == Tok::String || t.type == Tok::Number || t.is_delim('.') ||
                t.is_delim('*')) {
                sub += t.value;
            } else if (t.is_delim(')')) {
                break;
            } else {
                fail("expected an argument of :has(), got '" + t.value + "'");
            }
            t = next();
        }
        // "-" is accepted as a combinator token only so that it can be rejected here with a
        // specific message.
        if (combinator == "-") fail("unknown combinator '-' in :has()");
        Parser inner(sub, query_, depth_ + 1);
        auto parts = inner.group();
        XPathExpr right = parts.front().first;
        right.textnode = false;
        right.attribute.reset();
        if (combinator == " ") {
            left.join("[descendant::", right, "]", true);
        } else if (combinator == ">") {
            left.join("[./", right, "]");
        } else if (combinator == "+") {
            // Requires the immediately following sibling to carry right's element name, built as a
            // name test in this step.
            left.add_condition("following-sibling::*[(name() = '" + right.element + "') and (position() = 1)]");
        } else {
            left.join("[following-sibling::", right, "]");
        }
    }

    // A word containing white space, or an empty one, can never be an item of a space-separated
    // list, so the test becomes "0". For ".a" the padded, normalised attribute is searched for " a
    // ".
    void add_includes(XPathExpr& x, const std::string& name, const std::string& value) {
        bool non_ws = !value.empty();
        for (char c : value)
            if (is_css_space(c)) non_ws = false;
        if (non_ws)
            x.add_condition(name + " and contains(concat(' ', normalize-space(" + name + "), ' '), " +
                            xpath_literal(" " + value + " ") + ")");
        else
            x.add_condition("0");
    }

    // Parses [name] or [name op value], where op is one of = != ~= |= ^= $= *=. A "|" directly
    // after the name must be the start of "|=", since anything else would be a namespace. The
    // value must be a name or a string.
    void attribute(XPathExpr& x) {
        skip_whitespace();
        const Token& t = next();
        if (t.is_delim('*') || t.is_delim('|')) unsupported("a namespace in an attribute test");
        if (t.type != Tok::Ident) fail("expected an attribute name, got '" + t.value + "'");
        std::string attr = ascii_lower(t.value);
        std::string op;
        if (peek().is_delim('|')) {
            next();
            if (!peek().is_delim('=')) unsupported("a namespace in an attribute test");
            next();
            op = "|=";
        } else {
            skip_whitespace();
            const Token& o = next();
            if (o.is_delim(']')) {
                // A bare [name] only tests that the attribute exists.
                x.add_condition(attr_name(attr));
                return;
            }
            if (o.is_delim('=')) {
                op = "=";
            } else if ((o.is_delim('^') || o.is_delim('$') || o.is_delim('*') || o.is_delim('~') || o.is_delim('|') ||
                        o.is_delim('!')) &&
                       peek().is_delim('=')) {
                op = o.value + "=";
                next();
            } else {
                fail("operator expected in an attribute test, got '" + o.value + "'");
            }
        }
        skip_whitespace();
        const Token& v = next();
        if (v.type != Tok::Ident && v.type != Tok::String) fail("expected a string or name, got '" + v.value + "'");
        std::string value = v.value;
        skip_whitespace();
        if (!next().is_delim(']')) fail("expected ']'");
        std::string name = attr_name(attr);
        std::string lit = xpath_literal(value);
        if (op == "=") {
            x.add_condition(name + " = " + lit);
        } else if (op == "!=") {
            // With a non-empty value, elements lacking the attribute also match.
            if (!value.empty())
                x.add_condition("not(" + name + ") or " + name + " != " + lit);
            else
                x.add_condition(name + " != " + lit);
        } else if (op == "~=") {
            add_includes(x, name, value);
        } else if (op == "|=") {
            // Matches the value itself or the value followed by "-": [lang|=en] matches "en" and
            // "en-GB".
            x.add_condition(name + " and (" + name + " = " + lit + " or starts-with(" + name + ", " +
                            xpath_literal(value + "-") + "))");
        } else if (op == "^=") {
            // An empty value for ^=, $= or *= matches nothing.
            x.add_condition(value.empty() ? "0" : name + " and starts-with(" + name + ", " + lit + ")");
        } else if (op == "$=") {
            // Compares the tail starting at string-length minus (length of value - 1), with XPath
            // counting from 1. For value "png" against "a.png" that is 5 - 2 = 3, and
            // substring("a.png", 3) is "png".
            x.add_condition(value.empty() ? "0"
                                          : name + " and substring(" + name + ", string-length(" + name + ")-" +
                                                std::to_string(static_cast<long long>(host::length(value)) - 1) +
                                                ") = " + lit);
        } else {  // *=
            x.add_condition(value.empty() ? "0" : name + " and contains(" + name + ", " + lit + ")");
        }
    }

    std::string attr_name(const std::string& attr) const {
        // Unusual attribute names are matched through name() on the attribute axis rather than
        // written after "@".
        return is_safe_name(attr) ? "@" + attr : "attribute::*[name() = " + xpath_literal(attr) + "]";
    }

    std::string_view query_;
    int depth_;
    std::vector<Token> tokens_;
    size_t pos_ = 0;
    std::vector<size_t> used_;
};

}  // namespace

// Each selector is prefixed with "descendant-or-self::", so the result is relative to the context
// node and includes it: "a, b" gives "descendant-or-self::a | descendant-or-self::b".
std::string css_to_xpath(std::string_view css) {
    Parser parser(css, css, 0);
    std::string out;
    for (const auto& [expr, pseudo] : parser.group()) {
        if (!out.empty()) out += " | ";
        out += "descendant-or-self::" + expr.str();
    }
    return out;
}

}  // namespace orvant::html
