/*
 * Checks the HTML document layer through its public calls. CSS queries must be translated to XPath
 * text or refused with QueryError. Parsed pages must answer xpath, css, text, name and attribute
 * queries through Selector and SelectorList, and serialize byte for byte. remove_tags must strip
 * markup from plain strings. Pages parsed with row packing are compared against the plain parse of
 * the same text. Most tests loop over a table of cases and name the failing input with a streamed
 * message or SCOPED_TRACE, so a new case needs only a new row.
 */
#include "platform/html/html_document.h"

#include <gtest/gtest.h>

#include <tuple>

#include <libxml/tree.h>

#include "platform/html/css_to_xpath.h"

namespace h = orvant::html;

namespace {

// Shorthand for getall, so the assertions below can compare a list's string results against a
// vector literal.
std::vector<std::string> all(const h::SelectorList& l) { return l.getall(); }

}  // namespace

// Expected translations are what parsel's HTMLTranslator writes for the same query.
TEST(CssToXPath, TranslatesTheSupportedSubsetLikeParsel) {
    // Each case pairs a CSS query with the exact XPath string expected; the comparison is of text,
    // so any change in spacing or parentheses in the translator fails here.
    struct Case {
        const char* css;
        const char* xpath;
    } cases[] = {
        {"head > meta", "descendant-or-self::head/meta"},
        {"title::text", "descendant-or-self::title/text()"},
        {":scope > tbody > tr:has(td), :scope > tr:has(th)",
         "descendant-or-self::*[1]/tbody/tr[descendant::td] | descendant-or-self::*[1]/tr[descendant::th]"},
        {":scope > :is(td, th)", "descendant-or-self::*[1]/*[(name() = 'td') or (name() = 'th')]"},
        {":scope > *, :scope::text", "descendant-or-self::*[1]/* | descendant-or-self::*[1]/text()"},
        {"a::attr(href)", "descendant-or-self::a/@href"},
        {"div p", "descendant-or-self::div/descendant-or-self::*/p"},
        {"DIV", "descendant-or-self::div"},
        {"*", "descendant-or-self::*"},
        {"a:has(> b)", "descendant-or-self::a[./b]"},
        {"td.x#y[a=b]",
         "descendant-or-self::td[((@class and contains(concat(' ', normalize-space(@class), ' '), ' x ')) and "
         "(@id = 'y')) and (@a = 'b')]"},
        {"p + p", "descendant-or-self::p/following-sibling::*[(name() = 'p') and (position() = 1)]"},
        {"a[href$=\".pdf\"]", "descendant-or-self::a[@href and substring(@href, string-length(@href)-3) = '.pdf']"},
        {"div *::text", "descendant-or-self::div/descendant-or-self::text()"},
        {"*::attr(id)", "descendant-or-self::*/@id"},
        {"p:not(.a)",
         "descendant-or-self::p[not(@class and contains(concat(' ', normalize-space(@class), ' '), ' a '))]"},
        {"a[title=\"x'y\\\"z\"]", "descendant-or-self::a[@title = concat('x',\"'\",'y\"z')]"},
        {"  li:first-child ,  li:last-child  ",
         "descendant-or-self::li[count(preceding-sibling::*) = 0] | "
         "descendant-or-self::li[count(following-sibling::*) = 0]"},
    };
    for (const auto& c : cases) EXPECT_EQ(h::css_to_xpath(c.css), c.xpath) << c.css;
}

// Every query must be refused rather than translated: empty input, pseudo-classes and
// pseudo-elements outside the subset, a namespace prefix, unclosed brackets or quotes, a
// combinator with nothing after it, ::text followed by more selection, :scope after a combinator,
// an id inside :has, ::text inside :is, an empty ::attr() and :not nested in :not.
TEST(CssToXPath, RefusesWhatItCannotTranslate) {
    const char* queries[] = {
        "",          "p:nth-child(2)", "p::first-line", "p:hover",  "svg|rect", "a[",       "a[x=]",
        "p > ",      "p::text span",   "div :scope",    "p:lang(en)", "'open", "p:has(#id)", ":is(a, b::text)",
        "p::attr()", "a:not(:not(b))",
    };
    for (const char* q : queries) EXPECT_THROW(h::css_to_xpath(q), h::QueryError) << q;
}

// The 200 nested :is( groups are closed by as many parentheses, so the query is well formed; it
// must still be refused because 200 levels is past the translator's nesting limit.
TEST(CssToXPath, NestingIsBounded) {
    std::string q = "a";
    for (int i = 0; i < 200; ++i) q += ":is(b";
    q += std::string(200, ')');
    EXPECT_THROW(h::css_to_xpath(q), h::QueryError);
}

// Any text, even empty, white space or only a comment, yields a root that serializes to at least
// <html></html>, and the URL given to parse is handed back by url(). The explicit length 13 keeps
// the embedded NUL byte, which must be dropped from the text; leading and trailing spacing goes
// too, and byte sequences that are not valid UTF-8 come out as one replacement sequence.
TEST(Document, TextIsStrippedCleanedAndNeverEmpty) {
    struct Case {
        std::string text;
        std::string markup;  // of the root element
    } cases[] = {
        {"", "<html></html>"},
        {" \t\n ", "<html></html>"},
        {"<!-- only a comment -->", "<html></html>"},
        {std::string("\xc2\xa0<p>a\0b</p>\n", 13), "<html><body><p>ab</p></body></html>"},
        {"<p>\xff</p>", "<html><body><p>\xef\xbf\xbd</p></body></html>"},
        {"<p>\xed\xa0\x80</p>", "<html><body><p>\xef\xbf\xbd</p></body></html>"},
    };
    for (const auto& c : cases) {
        auto doc = h::Document::parse(c.text, "u");
        EXPECT_EQ(h::Selector(doc).get(), c.markup) << c.text;
        EXPECT_EQ(doc->url(), "u");
    }
}

// One page covers each kind of XPath result: text and attribute nodes give their string values,
// comments and processing instructions their markup, numbers are written with a decimal point
// (count gives 1.0, division by zero inf), a true boolean as 1, and string() the joined text of
// the element.
TEST(Document, ResultsOfEveryKind) {
    auto doc = h::Document::parse("<html><body><p a='1' B=\"2\">x<!--c-->y &amp; z</p><?pi q?></body></html>");
    h::Selector root(doc);
    EXPECT_EQ(all(root.xpath("//p/text()")), (std::vector<std::string>{"x", "y & z"}));
    // The parser lowercases attribute names, so B="2" is read back as b by attrib() below; @*
    // gives the values in source order.
    EXPECT_EQ(all(root.xpath("//p/@*")), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(all(root.xpath("//comment()")), (std::vector<std::string>{"<!--c-->"}));
    EXPECT_EQ(all(root.xpath("//processing-instruction()")), (std::vector<std::string>{"<?pi q?>"}));
    EXPECT_EQ(all(root.xpath("count(//p)")), (std::vector<std::string>{"1.0"}));
    EXPECT_EQ(all(root.xpath("1 div 0")), (std::vector<std::string>{"inf"}));
    EXPECT_EQ(all(root.xpath("1 = 1")), (std::vector<std::string>{"1"}));
    EXPECT_EQ(all(root.xpath("string(//p)")), (std::vector<std::string>{"xy & z"}));
    // Selecting the document node itself yields an empty list, not a result.
    EXPECT_TRUE(root.xpath("/").empty());  // the document node is not a result

    h::Selector p = root.css("p")[0];
    EXPECT_EQ(p.attrib(), (h::Attributes{{"a", "1"}, {"b", "2"}}));
    EXPECT_EQ(p.name(), "p");
    EXPECT_EQ(p.text(), "xy & z");
    // A text-node Selector has Kind::Text: attrib() throws NotAnElement, while relative queries
    // and name() give empty results instead; a comment node's attrib() is simply empty.
    h::Selector text = root.css("p::text")[0];
    EXPECT_EQ(text.kind(), h::Selector::Kind::Text);
    EXPECT_THROW(text.attrib(), h::NotAnElement);
    EXPECT_TRUE(text.xpath("name()").empty());
    EXPECT_TRUE(text.css("*").empty());
    EXPECT_EQ(text.name(), "");
    EXPECT_TRUE(root.xpath("//comment()")[0].attrib().empty());
    // A malformed XPath and one holding a NUL byte (the length 4 keeps it) both raise QueryError.
    EXPECT_THROW(root.xpath("//p["), h::QueryError);
    EXPECT_THROW(root.xpath(std::string("//p\0", 4)), h::QueryError);
}

// A SelectorList runs css and xpath on each member in turn and joins the results in member order,
// keeping duplicates; get() gives the first result or std::nullopt for an empty list, and attrib()
// of an empty list is empty.
TEST(Document, ListsConcatenateInMemberOrder) {
    auto doc = h::Document::parse("<div><p>1</p><p>2</p></div><div><p>3</p></div>");
    h::SelectorList divs = h::Selector(doc).css("div");
    ASSERT_EQ(divs.size(), 2u);
    // the first member's matches, then the second's; the same node twice stays twice
    h::SelectorList twice({divs[1], divs[0], divs[1]});
    EXPECT_EQ(twice.css("p::text").getall(), (std::vector<std::string>{"3", "1", "2", "3"}));
    EXPECT_EQ(twice.xpath("name()").get(), "div");
    EXPECT_EQ(h::SelectorList().get(), std::nullopt);
    EXPECT_TRUE(h::SelectorList().attrib().empty());
}

// Serialization writes a value that contains a double quote in single quotes and leaves a bare
// attribute bare. It keeps &lt; &gt; &amp; escaped but writes &nbsp; as a raw character, gives
// void elements no end tag, percent-encodes the space in src and writes script content unescaped.
TEST(Document, SerializesLikeLibxml2HtmlOutput) {
    auto doc = h::Document::parse(
        "<p title='a&quot;b' checked>caf\xc3\xa9 &lt;&gt;&amp;&nbsp;<br><img src='x y.png'></p>"
        "<script>if (a<b) x='&amp;'</script>");
    h::Selector root(doc);
    EXPECT_EQ(root.css("p").get(),
              "<p title='a\"b' checked>caf\xc3\xa9 &lt;&gt;&amp;\xc2\xa0<br><img src=\"x%20y.png\"></p>");
    EXPECT_EQ(root.css("script").get(), "<script>if (a<b) x='&amp;'</script>");
}

// 200000 nested unclosed divs make a page too deep to walk by recursion per level; depth, text,
// css and get must all handle it. The expected size is <html><body>, then 11 bytes per div for
// <div> and </div>, the single byte x, then </body></html>.
TEST(Document, DeepPagesAreWalkedWithoutRecursion) {
    const int n = 200000;
    std::string text;
    for (int i = 0; i < n; ++i) text += "<div>";
    text += "x";
    auto doc = h::Document::parse(text);
    EXPECT_GE(doc->depth(), static_cast<size_t>(n));
    h::Selector root(doc);
    EXPECT_EQ(root.text(), "x");
    EXPECT_EQ(root.css("div::text").getall(), (std::vector<std::string>{"x"}));
    EXPECT_EQ(root.get().size(), std::string("<html><body>").size() + n * 11 + 1 + std::string("</body></html>").size());
}

// Only what forms a tag, comment, doctype or processing instruction is removed, and entities stay
// undecoded. A > inside a quoted value or a comment does not end it, a < that starts no tag is
// kept, a lone trailing < stays, and a tag never closed is removed along with everything after it.
TEST(RemoveTags, RemovesTagsAndCommentsOnly) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"<b>AT&amp;T</b>", "AT&amp;T"},
        {"<p class=\"a>b\">x</p>y", "xy"},
        {"a <!-- c > d --> b", "a  b"},
        {"1 < 2 and 3 > 2", "1 < 2 and 3 > 2"},
        {"<br/>x<BR>", "x"},
        {"<!DOCTYPE html><?pi?>t", "t"},
        {"<a title='it>s'>k</a>", "k"},
        {"trailing <", "trailing <"},
        {"<unclosed", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(h::remove_tags(c.in), c.out) << c.in;
}

namespace {

// Whether each tr of the page (in document order) is packed.
std::vector<bool> packed_rows(const h::DocumentPtr& doc) {
    std::vector<bool> out;
    // The rows come from //tr, so the vector lines up, in document order, with the packed lists of
    // the cases below.
    for (const auto& tr : h::Selector(doc).xpath("//tr")) out.push_back(h::is_packed_row(tr.node()));
    return out;
}

}  // namespace

// Which rows a page parsed for a loader keeps packed, and that unpacking gives back the very tree
// the plain parse makes (its markup, byte for byte, and its depth).
TEST(PackedRows, PacksPlainTableRowsOnlyAndUnpacksThemExactly) {
    // Each case gives a page and, for each tr in document order, whether the packing parse leaves
    // it packed. By these cases, a row is packed only inside a table and only with at least one td
    // or th. Each cell may hold only text and entities, with no child element, comment or id
    // attribute. Attributes on the row itself and loose text between cells do not stop packing,
    // and an inner table's row can be packed while its outer row is not.
    struct Case {
        const char* name;
        const char* page;
        std::vector<bool> packed;
    } cases[] = {
        {"td cells", "<table><tr><td>a</td><td>b</td></tr></table>", {true}},
        {"th and td mixed", "<table><tr><th>h</th><td>a</td><th></th></tr></table>", {true}},
        {"sections", "<table><thead><tr><th>h</th></tr></thead><tbody><tr><td>a</td></tr></tbody>"
                     "<tfoot><tr><td>f</td></tr></tfoot></table>", {true, true, true}},
        {"spans and other attributes",
         "<table><tr><td rowspan=\"2\" colspan=3 class='x y' nowrap>a</td><td colspan=\"\" title=\"a&amp;b\">b</td>"
         "<td ROWSPAN=' 0 '>c</td></tr></table>", {true}},
        {"id attribute", "<table><tr><td id=\"c\">a</td></tr></table>", {false}},
        {"attribute on the row", "<table><tr class=\"r\" id=\"r1\"><td>a</td></tr></table>", {true}},
        {"inline markup", "<table><tr><td><b>a</b> b</td></tr></table>", {false}},
        {"br in a cell", "<table><tr><td>a<br>b</td></tr></table>", {false}},
        {"block in a cell", "<table><tr><td><p>a</p><div>b</div></td></tr></table>", {false}},
        {"nested table", "<table><tr><td>x<table><tr><td>in</td></tr></table></td></tr><tr><td>y</td></tr></table>",
         {false, true, true}},
        {"nested deeper", "<table><tr><th><div><table><tr><td>in</td></tr></table></div></th></tr></table>",
         {false, true}},
        {"entities", "<table><tr><td>a &amp; b &lt;c&gt;&nbsp;&#233;&eacute;</td></tr></table>", {true}},
        {"white space", "<table>\n <tr>\n  <td> a \n b </td>\n  <td>\t</td>\n </tr>\n</table>", {true}},
        {"empty cells", "<table><tr><td></td><th></th><td/></tr></table>", {true}},
        {"rows without cells", "<table><tr></tr><tr> </tr><tr><td>a</td></tr></table>", {false, false, true}},
        {"comment in a row", "<table><tr><!-- c --><td>a</td></tr></table>", {false}},
        {"comment in a cell", "<table><tr><td>a<!-- c -->b</td></tr></table>", {false}},
        {"implied ends", "<table><tr><td>a<td>b<tr><th>c</table>", {true, true}},
        {"row outside a table", "<div><tr><td>a</td></tr></div>", {false}},
        {"table inside svg", "<svg><table><tr><td>a</td></tr></table></svg>", {true}},
        {"non-ASCII text", "<table><tr><td>日本語 \xF0\x9F\x98\x80</td></tr></table>", {true}},
        // the cells before the last one closed are packed while the row is read: a row that turns
        // out not to be plain gets them back in their places
        {"markup after plain cells", "<table><tr><td>a</td> <td>b</td>\n<td><b>c</b></td> <td>d</td></tr></table>",
         {false}},
        {"comment after plain cells", "<table><tr><td>a</td><td>b</td><!-- c --><td>d</td></tr></table>", {false}},
        {"id after plain cells", "<table><tr><td>a</td> <th>b</th> <td id=\"x\">c</td></tr></table>", {false}},
        {"nested table in a later cell",
         "<table><tr><td>a</td> <td>b</td> <td>x<table><tr><td>i</td> <td>j</td></tr></table> y</td> <td>c</td></tr>"
         "</table>",
         {false, true}},
        {"text around the cells", "<table><tr>x<td>a</td>y <td>b</td> z </tr></table>", {true}},
        {"white space between many cells",
         "<table><tr>\n <td>1</td>\n <td>2</td> <td>3</td>\t<th>4</th>  <td>5</td>\n</tr>\n</table>", {true}},
        {"row left open", "<table><tr><td>a</td> <td>b<td>c", {true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The third argument asks for packed rows; the plain parse of the same page is the
        // reference each check compares with.
        auto packed = h::Document::parse(c.page, "p", true);
        auto plain = h::Document::parse(c.page, "p");
        EXPECT_EQ(packed_rows(packed), c.packed);
        // Packing must not change the depth the document reports.
        EXPECT_EQ(packed->depth(), plain->depth());
        std::vector<bool> none(c.packed.size(), false);
        // A plain parse never packs any row.
        EXPECT_EQ(packed_rows(plain), none);
        // serialize unpacks what it writes
        EXPECT_EQ(h::serialize(packed->root()), h::serialize(plain->root()));
        // After serialize, every row of the packed document reads as unpacked, so the unpacking
        // stays in the tree, not only in the output string.
        EXPECT_EQ(packed_rows(packed), none);
    }
}

// The packed and plain documents must give the same text(). The page is then parsed again so that
// the rows start packed whatever text() did. Unpacking the first row leaves the second packed and
// restores the first row's markup and attributes exactly, and unpacking it again changes nothing.
TEST(PackedRows, TextAndUnpackingOneRowGiveThePlainTree) {
    const char* page =
        "<table><tr><td colspan=2>a &amp; b</td> <th>c</th></tr><tr><td>d</td></tr></table><p>e</p>";
    auto packed = h::Document::parse(page, "p", true);
    auto plain = h::Document::parse(page, "p");
    EXPECT_EQ(h::Selector(packed).text(), h::Selector(plain).text());
    packed = h::Document::parse(page, "p", true);
    auto rows = h::Selector(packed).xpath("//tr");
    ASSERT_EQ(rows.size(), 2u);
    h::unpack_row(rows[0].node());
    EXPECT_FALSE(h::is_packed_row(rows[0].node()));
    EXPECT_TRUE(h::is_packed_row(rows[1].node()));
    EXPECT_EQ(rows[0].get(), h::Selector(plain).xpath("//tr")[0].get());
    EXPECT_EQ(rows[0].xpath("td/@colspan").get(), std::optional<std::string>("2"));
    h::unpack_row(rows[0].node());  // a second time changes nothing
    EXPECT_EQ(rows[0].get(), h::Selector(plain).xpath("//tr")[0].get());
    h::unpack_row(rows[1].node());
    // With both rows unpacked, the number of td elements matches the plain parse.
    EXPECT_EQ(h::Selector(packed).xpath("count(//td)").get(), h::Selector(plain).xpath("count(//td)").get());
}

// A reader of packed rows that reads each node once: a child at a time (each freed when the next
// comes) or the cells alone, without nodes.
TEST(PackedRows, ARowIsReadAChildAtATimeOrAsItsCells) {
    // The plain parse's tr children, serialized one at a time, are what RowReader must reproduce,
    // including the white-space text nodes between and after the cells.
    const char* page = "<table><tr><td colspan=2 nowrap>a &amp; b</td> <th>c</th><td></td>\n</tr></table>";
    auto plain = h::Document::parse(page, "p");
    std::vector<std::string> children;
    for (const auto& c : h::Selector(plain).xpath("//tr/node()")) children.push_back(c.get());

    auto packed = h::Document::parse(page, "p", true);
    _xmlNode* row = h::Selector(packed).xpath("//tr")[0].node();
    std::vector<std::tuple<bool, std::vector<std::pair<std::string, std::string>>, std::string>> cells;
    std::vector<std::optional<std::string>> spans;
    // read_packed_cells returns true for a packed row and calls back once for each td or th with
    // its th flag, its attributes in source order and its decoded text; attribute(name) gives a
    // value that tests false when the cell lacks that attribute.
    EXPECT_TRUE(h::read_packed_cells(row, [&](const h::PackedCell& cell) {
        std::vector<std::pair<std::string, std::string>> attributes;
        for (const auto& [name, value] : cell.attributes) attributes.emplace_back(name, value);
        cells.emplace_back(cell.th, attributes, cell.text);
        auto colspan = cell.attribute("colspan");
        spans.push_back(colspan ? std::optional<std::string>(*colspan) : std::nullopt);
    }));
    EXPECT_EQ(spans, (std::vector<std::optional<std::string>>{"2", std::nullopt, std::nullopt}));
    using Attrs = std::vector<std::pair<std::string, std::string>>;
    // A bare nowrap attribute comes back with its own name as value, and the &amp; in the first
    // cell is decoded.
    EXPECT_EQ(cells, (std::vector<std::tuple<bool, Attrs, std::string>>{
                         {false, Attrs{{"colspan", "2"}, {"nowrap", "nowrap"}}, "a & b"}, {true, Attrs{}, "c"}, {false, Attrs{}, ""}}));
    EXPECT_TRUE(h::is_packed_row(row));  // reading the cells leaves the row packed

    // Constructing a RowReader takes the row out of packed state at once; next() then hands out
    // its children in order and null at the end.
    h::RowReader reader(row);
    EXPECT_FALSE(h::is_packed_row(row));
    std::vector<std::string> read;
    while (_xmlNode* child = reader.next()) read.push_back(h::serialize(child));
    EXPECT_EQ(read, children);
    // Once a reader has consumed the row, read_packed_cells returns false and a fresh RowReader
    // yields nothing.
    EXPECT_FALSE(h::read_packed_cells(row, [](const h::PackedCell&) {}));
    EXPECT_EQ(h::RowReader(row).next(), nullptr);  // nothing for a row that is not packed

    // A row of many cells never stands whole: what has been read goes as the reader goes on.
    std::string wide = "<table><tr>";
    // Twenty thousand cells, each followed by a space text node, make a row whose whole child list
    // would be 40000 nodes.
    for (int i = 0; i < 20000; ++i) wide += "<td>" + std::to_string(i) + "</td> ";
    wide += "</tr></table>";
    packed = h::Document::parse(wide, "p", true);
    row = h::Selector(packed).xpath("//tr")[0].node();
    h::RowReader wide_reader(row);
    size_t wide_cells = 0, most_held = 0;
    while (_xmlNode* child = wide_reader.next()) {
        if (child->type == XML_ELEMENT_NODE) {
            EXPECT_EQ(h::serialize(child), "<td>" + std::to_string(wide_cells) + "</td>");
            ++wide_cells;
        }
        // Counting the row's children after each step measures how many nodes are held at once;
        // the bound of 2000 is far below the 40000 of a whole row.
        size_t held = 0;
        for (_xmlNode* c = row->children; c; c = c->next) ++held;
        most_held = std::max(most_held, held);
    }
    EXPECT_EQ(wide_cells, 20000u);
    EXPECT_LT(most_held, 2000u);
    // When the reader is done, no child is left on the row.
    EXPECT_EQ(row->children, nullptr);
}
