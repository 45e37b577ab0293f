/*
 * Tests the three mark steps on hand-built elements. Image marks split texts into pieces that
 * share one metadata map. Note marks are replaced by number, footnotes before endnotes. HTML
 * anchors become Markdown links only when they fit the accepted form.
 */
#include "loader/docx/docx2python_loader.h"

#include <gtest/gtest.h>

using namespace orvant::loader::docx;

namespace {

// Builds one element per (text, structure) pair, each with metadata declared from the same three
// fields.
Elements make(std::initializer_list<std::pair<const char*, const char*>> items) {
    Elements out;
    for (const auto& [text, structure] : items) out.push_back({text, structure, orvant::model::declared_metadata("s", "docx", "d")});
    return out;
}

// Joins each element as "structure:text", so one comparison checks both fields and the order.
std::vector<std::string> texts(const Elements& e) {
    std::vector<std::string> out;
    for (const auto& x : e) out.push_back(x.structure + ":" + x.text);
    return out;
}

}  // namespace

TEST(Docx2PythonMarks, ImageMarksSplitTextAndShareMetadata) {
    // The second name begins with the first, so the split must match whole marks; the Base64 of
    // "abc" is "YWJj" and of "xyz" is "eHl6".
    std::vector<orvant::docx::Image> images = {{"a.png", "abc"}, {"a.png.png", "xyz"}};
    Elements in = make({{"x----media/a.png----y----media/a.png----", "uncategorized"},
                        {"----media/a.png--------media/a.png.png----", "header"},
                        {"----media/zzz.png---- stays", "uncategorized"},
                        {"|----media/a.png----|", "table"}});
    Elements out = append_media_information(in, images);
    // A mark at the end leaves an empty trailing piece, and adjacent marks leave an empty piece
    // between them; an unknown image's mark stays as text.
    EXPECT_EQ(texts(out), (std::vector<std::string>{
                              "uncategorized:x", "image:YWJj", "uncategorized:y", "image:YWJj", "uncategorized:",
                              "header:", "image:YWJj", "header:", "image:eHl6", "header:",
                              "uncategorized:----media/zzz.png---- stays",
                              "table:|----media/a.png----|", "image:YWJj"}));
    // out[0] and out[4] are pieces of the first element; out[11] and out[12] are the table and its
    // image.
    EXPECT_TRUE(out[0].metadata.shares_with(out[4].metadata));
    EXPECT_TRUE(out[11].metadata.shares_with(out[12].metadata));
    EXPECT_EQ(texts(append_media_information(in, {})), texts(in));
}

TEST(Docx2PythonMarks, NotesByNumberInOrder) {
    std::vector<std::string> foot;
    for (int i = 1; i <= 10; ++i) foot.push_back("f" + std::to_string(i));
    // Footnote 2 holds an endnote mark and the endnote holds a footnote mark, which exposes the
    // replacement order.
    foot[1] = "has ----endnote1----";
    std::vector<std::string> end = {"e1 ----footnote1----"};
    Elements e = make({{"----footnote1---- ----footnote10---- ----footnote11---- ----footnote2----", "x"},
                       {"----endnote1----", "footer"}});
    append_endnote_footnote_information(e, foot, end);
    // footnote11 has no note among ten, so it stays; the footnote mark inside endnote 1 stays
    // because the footnote pass has already run.
    EXPECT_EQ(e[0].text, "[f1] [f10] ----footnote11---- [has [e1 ----footnote1----]]");
    EXPECT_EQ(e[1].text, "[e1 ----footnote1----]");
}

TEST(Docx2PythonMarks, HyperlinkAnchors) {
    EXPECT_EQ(hyperlinks_to_markdown("<a href=\"u\" target=\"_blank\">t</a>!"), "[t](u)!");
    // Link text that crosses a line break is left as it is.
    EXPECT_EQ(hyperlinks_to_markdown("<a href=\"u\">t\n</a>"), "<a href=\"u\">t\n</a>");
    // The stray "<" before the anchor is kept, and an empty href and empty text give "[]()".
    EXPECT_EQ(hyperlinks_to_markdown("<<a href=\"\"></a>"), "<[]()");
}
