#include "platform/pdf_layout/layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <queue>
#include <random>
#include <string>
#include <tuple>

using namespace orvant;

namespace {

// One page drawing `content`, which may draw the form /X1 holding `form`.
std::string one_page_pdf(const std::string& content, const std::string& form = "") {
    std::string s = "%PDF-1.4\n";
    s += "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n";
    s += "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n";
    s += "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /Font << /F1 4 0 R >>"
         " /XObject << /X1 6 0 R >> >> /Contents 5 0 R >> endobj\n";
    s += "4 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj\n";
    s += "5 0 obj << /Length " + std::to_string(content.size()) + " >> stream\n" + content + "\nendstream endobj\n";
    s += "6 0 obj << /Type /XObject /Subtype /Form /BBox [0 0 600 800] /Resources << /Font << /F1 4 0 R >> >>"
         " /Length " + std::to_string(form.size()) + " >> stream\n" + form + "\nendstream endobj\n";
    s += "trailer << /Root 1 0 R >>\n%%EOF\n";
    return s;
}

struct Analysed {
    pdf::Document doc;
    pdf::Page page;
    pdf_layout::PageLayout layout;
    explicit Analysed(const std::string& content, const std::string& form = "")
        : doc(pdf::Document::from_bytes(one_page_pdf(content, form))), page(doc.page(0)),
          layout(pdf_layout::analyze(page)) {}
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

TEST(PdfLayout, TextDrawnInAFormBetweenTwoRunsStaysOutOfTheirLine) {
    // The form's glyphs come between "Ab" and "cd" in drawing order and sit on the same baseline.
    Analysed a("BT /F1 10 Tf 72 700 Td (Ab) Tj ET /X1 Do BT /F1 10 Tf 84.5 700 Td (cd) Tj ET",
               "BT /F1 10 Tf 200 700 Td (Zz) Tj ET");
    ASSERT_EQ(a.page.chars.size(), 6u);
    EXPECT_EQ(a.box_texts(), std::vector<std::string>{"Abcd\n"});
    ASSERT_EQ(a.layout.lines.size(), 1u);
    std::string seen;
    a.layout.each_char(a.layout.lines[0], [&](const pdf::Char& c) { seen += a.layout.char_text(c); });
    EXPECT_EQ(seen, "Abcd");
    EXPECT_LT(a.layout.lines[0].box.x1, 100);
    EXPECT_EQ(std::count_if(a.layout.items.begin(), a.layout.items.end(),
                            [](const pdf_layout::PageItem& it) { return it.kind == pdf_layout::PageItem::FigureItem; }),
              1);
}

TEST(PdfLayout, PathsBecomePageItems) {
    Analysed a("72 600 m 300 600 l S 72 500 100 50 re f");
    ASSERT_EQ(a.layout.items.size(), 2u);
    EXPECT_EQ(a.layout.items[0].kind, pdf_layout::PageItem::LineShapeItem);
    EXPECT_EQ(a.layout.items[1].kind, pdf_layout::PageItem::RectItem);
    EXPECT_NEAR(a.layout.items[1].box.y1, 550, 1e-3);
}

namespace {

// pdfminer's group_textboxes as published: every pair in one queue, a pair whose union box holds
// a third element on the page put back behind all unchecked pairs. Quadratic memory; small inputs.
std::vector<int> published_group_order(const std::vector<pdf_layout::Box>& boxes, const pdf_layout::Box& page,
                                       double flow) {
    using pdf_layout::Box;
    std::vector<Box> el = boxes;
    std::vector<std::pair<int, int>> kids(boxes.size(), {-1, -1});
    std::vector<bool> live(boxes.size(), true);
    auto dist = [](const Box& a, const Box& b) {
        double w = std::max(a.x1, b.x1) - std::min(a.x0, b.x0), h = std::max(a.y1, b.y1) - std::min(a.y0, b.y0);
        return w * h - a.width() * a.height() - b.width() * b.height();
    };
    auto cells = [&](const Box& b, long c[4]) {
        if (b.x1 <= page.x0 || page.x1 <= b.x0 || b.y1 <= page.y0 || page.y1 <= b.y0) return false;
        auto fl = [](double v) { return long(std::floor(double(long(v)) / 50)); };
        c[0] = fl(std::max(page.x0, b.x0)), c[1] = fl(std::max(page.y0, b.y0));
        c[2] = fl(std::min(page.x1, b.x1) + 50), c[3] = fl(std::min(page.y1, b.y1) + 50);
        return true;
    };
    auto found_in = [&](const Box& q, int o) {
        const Box& b = el[size_t(o)];
        long qc[4], oc[4];
        if (!cells(q, qc) || !cells(b, oc)) return false;
        if (std::max(qc[0], oc[0]) >= std::min(qc[2], oc[2]) || std::max(qc[1], oc[1]) >= std::min(qc[3], oc[3]))
            return false;
        return !(b.x1 <= q.x0 || q.x1 <= b.x0 || b.y1 <= q.y0 || q.y1 <= b.y0);
    };
    using Entry = std::tuple<bool, double, int, int>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> heap;
    for (size_t i = 0; i < boxes.size(); ++i)
        for (size_t j = i + 1; j < boxes.size(); ++j) heap.push({false, dist(el[i], el[j]), int(i), int(j)});
    while (!heap.empty()) {
        auto [skip, d, a, b] = heap.top();
        heap.pop();
        if (!live[size_t(a)] || !live[size_t(b)]) continue;
        Box u{std::min(el[size_t(a)].x0, el[size_t(b)].x0), std::min(el[size_t(a)].y0, el[size_t(b)].y0),
              std::max(el[size_t(a)].x1, el[size_t(b)].x1), std::max(el[size_t(a)].y1, el[size_t(b)].y1)};
        if (!skip) {
            bool other = false;
            for (size_t o = 0; o < el.size(); ++o)
                if (live[o] && int(o) != a && int(o) != b && found_in(u, int(o))) other = true;
            if (other) {
                heap.push({true, d, a, b});
                continue;
            }
        }
        el.push_back(u);
        kids.push_back({a, b});
        live[size_t(a)] = live[size_t(b)] = false;
        live.push_back(true);
        int g = int(el.size() - 1);
        for (int o = 0; o < g; ++o)
            if (live[size_t(o)]) heap.push({false, dist(el[size_t(g)], el[size_t(o)]), g, o});
    }
    std::vector<int> index(boxes.size(), -1);
    int next = 0;
    auto key = [&](int e) { return (1 - flow) * el[size_t(e)].x0 - (1 + flow) * (el[size_t(e)].y0 + el[size_t(e)].y1); };
    std::function<void(int)> assign = [&](int e) {
        if (size_t(e) < boxes.size()) {
            index[size_t(e)] = next++;
            return;
        }
        auto [p, q] = kids[size_t(e)];
        if (key(q) < key(p)) std::swap(p, q);
        assign(p);
        assign(q);
    };
    for (size_t e = 0; e < el.size(); ++e)
        if (live[e]) assign(int(e));
    return index;
}

}  // namespace

TEST(PdfLayout, GroupingOrderMatchesThePublishedAlgorithm) {
    // Random pages in three shapes: boxes anywhere (some off the page, some overlapping), boxes on
    // a coarse lattice (many exactly equal distances), and few large boxes on a small page.
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        int shape = round % 3;
        pdf_layout::Box page{0, 0, shape == 2 ? 120.0 : 600.0, shape == 2 ? 150.0 : 800.0};
        int n = 2 + int(rng() % (shape == 2 ? 12 : 60));
        std::vector<pdf_layout::Box> boxes;
        for (int i = 0; i < n; ++i) {
            auto q = [&](int lo, int hi) { return lo + double(rng() % unsigned(4 * (hi - lo))) / 4; };
            pdf_layout::Box b;
            if (shape == 1) {
                b.x0 = 40.0 * double(rng() % 12), b.y0 = 25.0 * double(rng() % 30);
                b.x1 = b.x0 + 10 + 10.0 * double(rng() % 3), b.y1 = b.y0 + 8;
            } else {
                b.x0 = q(-60, 650), b.y0 = q(-60, 850);
                b.x1 = b.x0 + q(1, shape == 2 ? 200 : 120), b.y1 = b.y0 + q(1, shape == 2 ? 120 : 40);
            }
            boxes.push_back(b);
        }
        double flow = round % 4 == 0 ? -0.5 : 0.5;
        ASSERT_EQ(pdf_layout::group_order(boxes, page, flow), published_group_order(boxes, page, flow))
            << "round " << round;
    }
}

TEST(PdfLayout, GroupingOfManyBoxesStaysLinearInMemoryAndOrdersEveryBox) {
    // 40,000 single boxes on a lattice: the published queue would hold 800 million pairs.
    std::vector<pdf_layout::Box> boxes;
    for (int r = 0; r < 200; ++r)
        for (int c = 0; c < 200; ++c) boxes.push_back({10.0 * c, 10.0 * r, 10.0 * c + 2, 10.0 * r + 4});
    std::vector<int> order = pdf_layout::group_order(boxes, {0, 0, 2000, 2000}, 0.5);
    std::vector<int> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < sorted.size(); ++i) ASSERT_EQ(sorted[i], int(i));
    // The top row reads first, left to right.
    int top_left = 199 * 200;
    EXPECT_EQ(order[size_t(top_left)], 0);
    EXPECT_LT(order[size_t(top_left)], order[size_t(top_left + 1)]);
}

TEST(PdfLayout, HugePageAndTypeStayBounded) {
    // A page a million points wide, one line 100,000 points high beside one 1 point high, and a
    // line far beyond the limits of the number format: on a grid of 50-point cells the big line
    // alone would cover four million cells.
    for (const char* box : {"0 0 1000000 1000000", "-3e38 -3e38 3e38 3e38"}) {
        std::string s = "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                        "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
                        "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [" + std::string(box) + "] "
                        "/Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >> endobj\n"
                        "4 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj\n";
        std::string content = "BT /F1 100000 Tf 10 10 Td (huge text) Tj ET BT /F1 1 Tf 5 400000 Td (tiny) Tj ET "
                              "BT /F1 1e30 Tf 1e29 1e29 Td (far) Tj ET";
        s += "5 0 obj << /Length " + std::to_string(content.size()) + " >> stream\n" + content + "\nendstream endobj\n";
        s += "trailer << /Root 1 0 R >>\n%%EOF\n";
        auto doc = pdf::Document::from_bytes(s);
        auto page = doc.page(0);
        auto layout = pdf_layout::analyze(page);
        std::string all;
        for (const auto& b : layout.boxes) all += layout.box_text(b) + "|";
        EXPECT_NE(all.find("huge text"), std::string::npos) << box << ": " << all;
        EXPECT_NE(all.find("tiny"), std::string::npos) << box << ": " << all;
    }
}

TEST(PdfLayout, GroupingEndsAndOrdersEveryBoxWhenBoxesLieAtInfinity) {
    // Characters far past the number format's range give boxes at infinity, whose widths, heights
    // and distances are not numbers; grouping them with ordinary ones must still end and order
    // every box.
    const double inf = HUGE_VAL, nan = std::nan("");
    const std::vector<std::vector<pdf_layout::Box>> pages = {
        {{inf, 10, inf, 20}, {10, 10, 20, 20}, {30, 10, 40, 20}, {10, 40, 20, 50}},
        {{10, -inf, 20, inf}, {10, 10, 20, 20}, {50, 50, 60, 60}, {-inf, -inf, inf, inf}},
        {{nan, 10, 20, 20}, {10, 10, 20, 20}, {30, 30, 40, 40}},
        {{inf, inf, inf, inf}, {-inf, -inf, -inf, -inf}, {10, 10, 20, 20}, {12, 12, 22, 22}},
    };
    for (size_t p = 0; p < pages.size(); ++p) {
        std::vector<int> order = pdf_layout::group_order(pages[p], {0, 0, 600, 800}, 0.5);
        std::sort(order.begin(), order.end());
        for (size_t i = 0; i < order.size(); ++i) ASSERT_EQ(order[i], int(i)) << "page " << p;
    }
}
