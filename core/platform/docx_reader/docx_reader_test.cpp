#include "platform/docx_reader/docx_reader.h"
#include "utils/file_utils.h"
#include "utils/test_temp_dir.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>

using namespace orvant::docx;

namespace {

const char* kW = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
                 "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
                 "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"";

const char* kRootRels =
    "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"word/document.xml\"/></Relationships>";

std::string rel(const std::string& id, const std::string& type, const std::string& target, bool external = false) {
    return "<Relationship Id=\"" + id + "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/" +
           type + "\" Target=\"" + target + "\"" + (external ? " TargetMode=\"External\"" : "") + "/>";
}

std::string rels(const std::string& body) {
    return "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
           body + "</Relationships>";
}

std::string document(const std::string& body) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document ") + kW + "><w:body>" + body +
           "</w:body></w:document>";
}

std::string p(const std::string& text, const std::string& style = "") {
    std::string ppr = style.empty() ? "" : "<w:pPr><w:pStyle w:val=\"" + style + "\"/></w:pPr>";
    return "<w:p>" + ppr + "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>";
}

const std::string kStyles = std::string("<w:styles ") + kW +
                            ">"
                            "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/></w:style>"
                            "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/></w:style>"
                            "<w:style w:type=\"paragraph\" w:styleId=\"Title\"><w:name w:val=\"Title\"/></w:style>"
                            "<w:style w:type=\"paragraph\" w:styleId=\"hdr\"><w:name w:val=\"header\"/></w:style>"
                            "<w:style w:type=\"character\" w:styleId=\"Strong\"><w:name w:val=\"Strong\"/></w:style>"
                            "</w:styles>";

using Files = std::map<std::string, std::string>;

class TempZip {
public:
    explicit TempZip(const Files& files) : path_(dir_.file("file.docx")) {
        int err = 0;
        zip_t* z = zip_open(path_.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        for (const auto& [name, data] : files) {
            zip_source_t* s = zip_source_buffer(z, data.data(), data.size(), 0);
            zip_file_add(z, name.c_str(), s, ZIP_FL_OVERWRITE);
        }
        zip_close(z);
    }
    const std::string& path() const { return path_; }

private:
    orvant::test_support::TempDir dir_{"docx_reader_test"};
    std::string path_;
};

// A package with the given main part body, styles, and extra parts/relationships.
Document read_doc(const std::string& body, const std::string& doc_rels = "", Files extra = {}, ReadOptions o = {}) {
    Files files = std::move(extra);
    files["_rels/.rels"] = kRootRels;
    files["word/document.xml"] = document(body);
    files["word/styles.xml"] = kStyles;
    files["word/_rels/document.xml.rels"] = rels(rel("rIdS", "styles", "styles.xml") + doc_rels);
    TempZip zip(files);
    return read_file(zip.path(), o);
}

const Paragraph& para(const Document& d, size_t i, size_t section = 0) {
    return std::get<Paragraph>(d.sections.at(section).body.at(i));
}

std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const DocxError& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(DocxReader, ParagraphTextsAndStyleNames) {
    Document d = read_doc(p("  Intro  ", "Heading1") + p("Body") + p("T", "Title") + p("x", "Strong") + p("y", "Missing") +
                          "<w:p><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t><w:br/><w:t>c</w:t><w:br w:type=\"page\"/></w:r>"
                          "<w:ins><w:r><w:t>+ins</w:t></w:r></w:ins><w:del><w:r><w:delText>-del</w:delText></w:r></w:del>"
                          "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>PAGE</w:instrText></w:r>"
                          "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>7</w:t></w:r>"
                          "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>"
                          "<w:sdt><w:sdtContent><w:r><w:t>[cc]</w:t></w:r></w:sdtContent></w:sdt>"
                          "<w:fldSimple w:instr=\"DATE\"><w:r><w:t>today</w:t></w:r></w:fldSimple></w:p>" +
                          p(" ", "hdr"));
    ASSERT_EQ(d.sections.size(), 1u);
    EXPECT_EQ(para(d, 0).text, "  Intro  ");
    EXPECT_EQ(para(d, 0).style_name, "Heading 1");  // stored in lower case, shown as Word shows it
    EXPECT_EQ(para(d, 1).style_name, "Normal");     // no style of its own: the default
    EXPECT_EQ(para(d, 2).style_name, "Title");
    EXPECT_EQ(para(d, 3).style_name, "Normal");  // a character style id is no paragraph style
    EXPECT_EQ(para(d, 4).style_name, "Normal");  // an unknown id falls back to the default
    EXPECT_EQ(para(d, 5).text, "a\tb\nc+ins7[cc]today");
    EXPECT_EQ(para(d, 5).marked, para(d, 5).text);
    EXPECT_EQ(para(d, 6).text, " ");  // a lone preserved space survives parsing
    EXPECT_EQ(para(d, 6).style_name, "Header");
}

TEST(DocxReader, SectionsHeadersFootersAndTheirOrder) {
    auto sect = [](const std::string& refs) { return "<w:sectPr>" + refs + "</w:sectPr>"; };
    auto href = [](const char* type, const char* id, bool footer = false) {
        return std::string("<w:") + (footer ? "footer" : "header") + "Reference w:type=\"" + type + "\" r:id=\"" + id + "\"/>";
    };
    std::string hdr = std::string("<w:hdr ") + kW + ">";
    Files parts = {
        {"word/header1.xml", hdr + p("H default") + "<w:tbl><w:tr><w:tc>" + p("in table") + "</w:tc></w:tr></w:tbl></w:hdr>"},
        {"word/header2.xml", hdr + p("H first") + "</w:hdr>"},
        {"word/header3.xml", hdr + p("H second section") + "</w:hdr>"},
        {"word/footer1.xml", std::string("<w:ftr ") + kW + ">" + p("F") + "</w:ftr>"},
    };
    std::string r = rel("h1", "header", "header1.xml") + rel("h2", "header", "header2.xml") +
                    rel("h3", "header", "header3.xml") + rel("f1", "footer", "footer1.xml");
    // Section 1: first-page reference written before the default one. Section 2: no references
    // (continues section 1). Section 3: its own default header.
    std::string body = p("one") + "<w:p><w:pPr>" + sect(href("first", "h2") + href("default", "h1") + href("default", "f1", true)) +
                       "</w:pPr></w:p>" + p("two") + "<w:p><w:pPr>" + sect("") + "</w:pPr></w:p>" + p("three") +
                       sect(href("default", "h3") + href("even", "h1"));
    Document d = read_doc(body, r, parts);
    ASSERT_EQ(d.sections.size(), 3u);
    ASSERT_EQ(d.headers.size(), 3u);
    EXPECT_EQ(d.headers[0].part, "word/header1.xml");  // default before first-page
    EXPECT_EQ(d.headers[1].part, "word/header2.xml");
    EXPECT_EQ(d.headers[2].part, "word/header3.xml");
    EXPECT_EQ(d.sections[2].header[EvenPage], 0);  // one part, read once
    ASSERT_EQ(d.headers[0].blocks.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<Table>(d.headers[0].blocks[1]));
    EXPECT_EQ(d.section_header(1), &d.headers[0]);  // inherited
    EXPECT_EQ(d.section_header(2), &d.headers[2]);
    EXPECT_EQ(d.section_footer(2), &d.footers[0]);
    EXPECT_EQ(para(d, 0, 1).text, "two");
    EXPECT_EQ(d.sections[1].body.size(), 2u);  // the paragraph carrying the break belongs to it
}

TEST(DocxReader, NoSectionPropertiesGiveOneSectionWithoutHeaders) {
    Document d = read_doc(p("a") + p("b"));
    ASSERT_EQ(d.sections.size(), 1u);
    EXPECT_EQ(d.sections[0].body.size(), 2u);
    EXPECT_EQ(d.section_header(0), nullptr);
    EXPECT_EQ(d.section_footer(0), nullptr);
}

namespace {
std::string tc(const std::string& text, const std::string& props = "") {
    return "<w:tc>" + (props.empty() ? "" : "<w:tcPr>" + props + "</w:tcPr>") + p(text) + "</w:tc>";
}
std::vector<std::vector<std::string>> grid_texts(const Table& t, bool duplicate) {
    std::vector<std::vector<std::string>> out;
    for (const GridRow& r : table_grid(t, duplicate)) {
        out.emplace_back();
        for (const Cell* c : r) out.back().push_back(c ? cell_text(*c) : "-");
    }
    return out;
}
}  // namespace

TEST(DocxReader, TableGridResolvesSpansAndVerticalMerges) {
    std::string tbl = "<w:tbl>"
                      "<w:tr>" + tc("A", "<w:gridSpan w:val=\"2\"/>") + tc("B", "<w:vMerge w:val=\"restart\"/>") + "</w:tr>"
                      "<w:tr>" + tc("C") + tc("D") + tc("", "<w:vMerge/>") + "</w:tr>"
                      "<w:tr><w:trPr><w:gridBefore w:val=\"1\"/></w:trPr>" + tc("E") + tc("F") + "</w:tr>"
                      "<w:sdt><w:sdtContent><w:tr>" + tc("G") + "<w:tc>" + p("H1") + p("H2") +
                      "<w:tbl><w:tr>" + tc("n1") + tc("n2") + "</w:tr></w:tbl></w:tc></w:tr></w:sdtContent></w:sdt>"
                      "</w:tbl>";
    Document d = read_doc(tbl);
    const Table& t = std::get<Table>(d.sections[0].body[0]);
    ASSERT_EQ(t.rows.size(), 4u);
    using V = std::vector<std::vector<std::string>>;
    EXPECT_EQ(grid_texts(t, true), (V{{"A", "A", "B"}, {"C", "D", "B"}, {"-", "E", "F"}, {"G", "H1\nH2\nn1\nn2"}}));
    EXPECT_EQ(grid_texts(t, false), (V{{"A", "-", "B"}, {"C", "D", "-"}, {"-", "E", "F"}, {"G", "H1\nH2\nn1\nn2"}}));
}

TEST(DocxReader, UnresolvableMergeGivesTheRowsOwnCells) {
    std::string tbl = "<w:tbl><w:tr>" + tc("x", "<w:vMerge/><w:gridSpan w:val=\"3\"/>") + tc("y") + "</w:tr>"
                      "<w:tr>" + tc("a") + tc("b", "<w:gridSpan w:val=\"99999999\"/>") + "</w:tr></w:tbl>";
    Document d = read_doc(tbl);
    const Table& t = std::get<Table>(d.sections[0].body[0]);
    auto g = table_grid(t, true);
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0].size(), 2u);  // one per cell element
    EXPECT_EQ(g[1].size(), 1001u);  // spans are capped
}

TEST(DocxReader, NotesAreNumberedPerKeptNote) {
    std::string fn = std::string("<w:footnotes ") + kW + ">"
                     "<w:footnote w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>"
                     "<w:footnote w:type=\"continuationSeparator\" w:id=\"0\">" + p("cont") + "</w:footnote>"
                     "<w:footnote w:id=\"1\"><w:p><w:r><w:footnoteRef/></w:r><w:r><w:t xml:space=\"preserve\"> First</w:t></w:r></w:p>" +
                     p("second para") + "</w:footnote>"
                     "<w:footnote w:id=\"2\">" + p("  ") + "</w:footnote>"
                     "<w:footnote w:id=\"5\">" + p("Third") + "</w:footnote></w:footnotes>";
    std::string en = std::string("<w:endnotes ") + kW + "><w:endnote w:id=\"3\">" + p("End") + "</w:endnote></w:endnotes>";
    std::string body = "<w:p><w:r><w:t>x</w:t></w:r><w:r><w:footnoteReference w:id=\"5\"/></w:r>"
                       "<w:r><w:footnoteReference w:id=\"1\"/></w:r><w:r><w:footnoteReference w:id=\"2\"/></w:r>"
                       "<w:r><w:endnoteReference w:id=\"3\"/></w:r></w:p>";
    Document d = read_doc(body, rel("fn", "footnotes", "footnotes.xml") + rel("en", "endnotes", "endnotes.xml"),
                          {{"word/footnotes.xml", fn}, {"word/endnotes.xml", en}});
    EXPECT_EQ(d.footnotes, (std::vector<std::string>{"First\nsecond para", "Third"}));
    EXPECT_EQ(d.endnotes, (std::vector<std::string>{"End"}));
    EXPECT_EQ(para(d, 0).text, "x");
    EXPECT_EQ(para(d, 0).marked, "x----footnote2--------footnote1--------endnote1----");
}

TEST(DocxReader, ImagesAndHyperlinksAreMarked) {
    std::string drawing = "<w:r><w:drawing><wp:inline xmlns:wp=\"x\"><a:graphic><a:graphicData><pic:pic xmlns:pic=\"y\">"
                          "<pic:blipFill><a:blip r:embed=\"img\"/></pic:blipFill></pic:pic></a:graphicData></a:graphic>"
                          "</wp:inline></w:drawing></w:r>";
    std::string body = "<w:p><w:r><w:t>see </w:t></w:r><w:hyperlink r:id=\"lk\" w:history=\"1\"><w:r><w:t>site</w:t></w:r></w:hyperlink>" +
                       drawing + drawing +
                       "<w:hyperlink w:anchor=\"_Toc1\"><w:r><w:t>inner</w:t></w:r></w:hyperlink>"
                       "<w:hyperlink r:id=\"lk\"><w:r><w:t>two</w:t><w:br/><w:t>lines</w:t></w:r></w:hyperlink></w:p>"
                       "<w:tbl><w:tr>" + tc("c") + "<w:tc><w:p>" + drawing + "</w:p></w:tc></w:tr></w:tbl>";
    Document d = read_doc(body,
                          rel("lk", "hyperlink", "https://example.com/q?a=&quot;b&quot;", true) + rel("img", "image", "media/image1.png") +
                              rel("gone", "image", "media/missing.png"),
                          {{"word/media/image1.png", std::string("\x89PNG\0\1", 6)}});
    EXPECT_EQ(para(d, 0).text, "see site" "innertwo\nlines");
    EXPECT_EQ(para(d, 0).marked,
              "see <a href=\"https://example.com/q?a=%22b%22\">site</a>----media/image1.png--------media/image1.png----"
              "innertwo\nlines");
    ASSERT_EQ(d.images.size(), 1u);
    EXPECT_EQ(d.images[0].name, "image1.png");
    EXPECT_EQ(d.images[0].bytes, std::string("\x89PNG\0\1", 6));
    const Table& t = std::get<Table>(d.sections[0].body[1]);
    EXPECT_EQ(t.rows[0].cells[1].paragraphs[0].marked, "----media/image1.png----");
}

TEST(DocxReader, ForeignPrefixesAndStrictNamespaceAreUnderstood) {
    std::string doc = "<?xml version=\"1.0\"?><document xmlns=\"http://purl.oclc.org/ooxml/wordprocessingml/main\" "
                      "xmlns:q=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><body>"
                      "<p><pPr><pStyle val=\"Heading1\"/></pPr><r><t>strict</t></r></p>"
                      "<q:p><q:r><q:t>mixed</q:t></q:r></q:p></body></document>";
    TempZip zip(Files{{"_rels/.rels", kRootRels},
                 {"word/document.xml", doc},
                 {"word/_rels/document.xml.rels", rels(rel("s", "styles", "styles.xml"))},
                 {"word/styles.xml", kStyles}});
    Document d = read_file(zip.path());
    ASSERT_EQ(d.sections[0].body.size(), 2u);
    EXPECT_EQ(para(d, 0).text, "strict");
    EXPECT_EQ(para(d, 1).text, "mixed");
    // Unprefixed attributes are in no namespace, so the style reference is not seen: default.
    EXPECT_EQ(para(d, 0).style_name, "Normal");
}

TEST(DocxReader, BadPackagesRaiseClearErrors) {
    {
        orvant::test_support::TempDir dir("docx_reader_test");
        const std::string path = dir.file("notzip.docx");
        std::ofstream(path, std::ios::binary) << "plain text, no zip";
        EXPECT_NE(error_of([&] { read_file(path); }).find("not a zip archive"), std::string::npos);
    }
    EXPECT_NE(error_of([] { read_bytes("PK\3\4garbage"); }).find("zip"), std::string::npos);
    {
        TempZip zip(Files{{"_rels/.rels", kRootRels}, {"other.xml", "<x/>"}});
        EXPECT_NE(error_of([&] { read_file(zip.path()); }).find("main document part word/document.xml is missing"),
                  std::string::npos);
    }
    {
        TempZip zip(Files{{"hello.txt", "hi"}});
        EXPECT_NE(error_of([&] { read_file(zip.path()); }).find("no main document part"), std::string::npos);
    }
    {
        TempZip zip(Files{{"_rels/.rels", kRootRels}, {"word/document.xml", "<w:document><w:body><w:p></w:body>"}});
        EXPECT_NE(error_of([&] { read_file(zip.path()); }).find("word/document.xml is not well-formed XML"),
                  std::string::npos);
    }
    {
        std::string xxe = "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" +
                          document(p("&x;")).substr(21);
        TempZip zip(Files{{"_rels/.rels", kRootRels}, {"word/document.xml", xxe}});
        EXPECT_NE(error_of([&] { read_file(zip.path()); }).find("declares a DTD"), std::string::npos);
    }
    {
        TempZip zip(Files{{"_rels/.rels", kRootRels}, {"word/document.xml", std::string("<w:workbook ") + kW + "/>"}});
        EXPECT_NE(error_of([&] { read_file(zip.path()); }).find("not a word-processing document"), std::string::npos);
    }
    {
        std::string deep;
        for (int i = 0; i < 5000; ++i) deep += "<w:sdt><w:sdtContent>";
        std::string doc = std::string("<w:document ") + kW + "><w:body>" + deep;
        for (int i = 0; i < 5000; ++i) doc += "</w:sdtContent></w:sdt>";
        doc += "</w:body></w:document>";
        TempZip zip2(Files{{"_rels/.rels", kRootRels}, {"word/document.xml", doc}});
        EXPECT_NE(error_of([&] { read_file(zip2.path()); }).find("too deeply"), std::string::npos);
    }
}

TEST(DocxReader, InflatedSizeIsCapped) {
    std::string big(1 << 20, ' ');  // compresses to almost nothing
    ReadOptions small;
    small.max_part_size = 64 * 1024;
    std::string err = error_of([&] { read_doc(p("x") + "<!--" + big + "-->", "", {}, small); });
    EXPECT_NE(err.find("word/document.xml inflates beyond the limit of 65536 bytes"), std::string::npos) << err;
    ReadOptions total;
    total.max_total_size = 512 * 1024;
    err = error_of([&] { read_doc(p("x") + "<!--" + big + "-->", "", {}, total); });
    EXPECT_NE(err.find("the package inflates beyond the limit"), std::string::npos) << err;
}

TEST(DocxReader, MissingFileCarriesErrno) {
    try {
        read_file("/nonexistent/dir/x.docx");
        FAIL();
    } catch (const orvant::utils::FileError& e) {
        EXPECT_EQ(e.error, ENOENT);
    }
}
