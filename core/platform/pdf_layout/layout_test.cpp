#include "platform/pdf_layout/layout.h"

#include <gtest/gtest.h>

#include <string>

using namespace orvant;

namespace {

std::string one_page_pdf(const std::string& content) {
    std::string s = "%PDF-1.4\n";
    s += "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n";
    s += "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n";
    s += "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /Font << /F1 4 0 R >> >>"
         " /Contents 5 0 R >> endobj\n";
    s += "4 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj\n";
    s += "5 0 obj << /Length " + std::to_string(content.size()) + " >> stream\n" + content + "\nendstream endobj\n";
    s += "trailer << /Root 1 0 R >>\n%%EOF\n";
    return s;
}

struct Analysed {
    pdf::Document doc;
    pdf::Page page;
    pdf_layout::PageLayout layout;
    explicit Analysed(const std::string& content)
        : doc(pdf::Document::from_bytes(one_page_pdf(content))), page(doc.page(0)), layout(pdf_layout::analyze(page)) {}
    std::vector<std::string> box_texts() const {
        std::vector<std::string> out;
        for (const auto& b : layout.boxes) out.push_back(layout.box_text(b));
        return out;
    }
};

}  // namespace

TEST(PdfLayout, LinesJoinIntoBoxesWithInsertedSpacesAndBreaks) {
    // Two words placed apart (no space drawn), a second line close below, and a far paragraph.
    Analysed a("BT /F1 10 Tf 72 700 Td (Hello) Tj 30 0 Td (world) Tj ET "
               "BT /F1 10 Tf 72 688 Td (second line) Tj ET "
               "BT /F1 10 Tf 72 400 Td (far away) Tj ET");
    ASSERT_EQ(a.box_texts(), (std::vector<std::string>{"Hello world\nsecond line\n", "far away\n"}));
    const auto& box = a.layout.boxes[0];
    EXPECT_NEAR(box.box.x0, 72, 1e-3);
    EXPECT_NEAR(box.box.y1, 700 - 0.207 * 10 + 10, 1e-3);
    EXPECT_EQ(a.layout.bbox.x1, 600);
}

TEST(PdfLayout, DistantCharactersOnOneBaselineMakeSeparateBoxes) {
    // More than two character widths apart: separate lines, hence separate boxes.
    Analysed a("BT /F1 10 Tf 72 700 Td (left) Tj 300 0 Td (right) Tj ET");
    EXPECT_EQ(a.box_texts(), (std::vector<std::string>{"left\n", "right\n"}));
}

TEST(PdfLayout, WhiteSpaceOnlyLinesAreEmptyItemsNotBoxes) {
    Analysed a("BT /F1 10 Tf 72 700 Td (text) Tj ET BT /F1 10 Tf 300 300 Td (   ) Tj ET");
    EXPECT_EQ(a.box_texts(), (std::vector<std::string>{"text\n"}));
    int empties = 0;
    for (const auto& it : a.layout.items) empties += it.kind == pdf_layout::PageItem::EmptyLineItem;
    EXPECT_EQ(empties, 1);
}

TEST(PdfLayout, ReadingOrderFollowsGrouping) {
    // Four short boxes in a square: the closest pairs (least added area) are the two top ones and
    // the two bottom ones, so the order runs across before it runs down (as pdfminer gives it).
    Analysed a("BT /F1 10 Tf 72 700 Td (left top) Tj ET BT /F1 10 Tf 72 500 Td (left bottom) Tj ET "
               "BT /F1 10 Tf 350 700 Td (right top) Tj ET BT /F1 10 Tf 350 500 Td (right bottom) Tj ET");
    EXPECT_EQ(a.box_texts(), (std::vector<std::string>{"left top\n", "right top\n", "left bottom\n", "right bottom\n"}));
}

TEST(PdfLayout, PathsBecomePageItems) {
    Analysed a("72 600 m 300 600 l S 72 500 100 50 re f");
    ASSERT_EQ(a.layout.items.size(), 2u);
    EXPECT_EQ(a.layout.items[0].kind, pdf_layout::PageItem::LineShapeItem);
    EXPECT_EQ(a.layout.items[1].kind, pdf_layout::PageItem::RectItem);
    EXPECT_NEAR(a.layout.items[1].box.y1, 550, 1e-3);
}
