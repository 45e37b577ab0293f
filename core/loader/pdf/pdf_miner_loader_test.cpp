#include "loader/pdf/pdf_miner_loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "model/metadata_keys.h"

#include "loader/pdf/pdf_loader_utils.h"

using namespace orvant;
using namespace orvant::loader::pdf;

TEST(PdfMinerLoader, NormalisesBoxText) {
    EXPECT_EQ(normalise_box_text("one\ntwo\n"), "one two");
    EXPECT_EQ(normalise_box_text("a  \n b\n"), "a  b");  // four spaces become two
    EXPECT_EQ(normalise_box_text("a     b"), "a   b");  // five become three
    EXPECT_EQ(normalise_box_text(" \n\t\n"), "");
    EXPECT_EQ(normalise_box_text("\xc2\xa0x\xe3\x80\x80"), "x");  // no-break and ideographic spaces
}

TEST(PdfMinerLoader, RanksStylesStably) {
    auto r = rank_styles({{{10, "A"}, 5}, {{12, "B"}, 5}});
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0], (CharStyle{10, "A"}));
    r = rank_styles({{{12, "B"}, 1}, {{10, "A"}, 2}});
    EXPECT_EQ(r[0], (CharStyle{10, "A"}));
}

TEST(PdfBoxGeometry, MergeOrderKeepsTablesThatAbsorbNothing) {
    auto view = [](int page, Value coords, bool unc = true) { return ElementView{Value(page), std::move(coords), unc}; };
    std::vector<ElementView> earlier{view(1, Value::list({0, 100, 50, 10})), view(1, Value::list({10, 90, 150, 120})),
                                     view(1, Value::list({0, 100, 400, 350}))};
    std::vector<ElementView> news{view(1, Value::list({0, 200, 200, 100})), view(1, Value::list({0, 200, 300, 250}))};
    auto order = merge_order(news, earlier, Value(1));
    ASSERT_EQ(order.size(), 4u);
    EXPECT_FALSE(order[0].is_new);
    EXPECT_TRUE(order[1].is_new && order[1].index == 0);
    EXPECT_TRUE(order[2].is_new && order[2].index == 1);
    EXPECT_FALSE(order[3].is_new);
    EXPECT_EQ(order[3].index, 2u);
}

TEST(PdfBoxGeometry, SharesAndErrors) {
    EXPECT_DOUBLE_EQ(calculate_object_intersection_over_box_area(Value::list({0, 20, 20, 0}), Value::list({0, 10, 10, 0})), 0.25);
    EXPECT_THROW(calculate_object_intersection_over_box_area(Value::list({0, 1, 2}), Value::list({0, 1, 2, 3})),
                 std::out_of_range);
    EXPECT_THROW(bbox_to_coordinates(Value::list({0, "x", 2, 3})), NotANumber);
    EXPECT_EQ(bbox_to_coordinates(Value::list({10.5, 20.5, 30.5, 40.5})), Value::list({10, 30, 40, 20}));
}

TEST(PdfMinerLoader, SinkGetsEveryPageOnceInPageOrder) {
    // Enough pages to be read on several threads; page k holds k + 1 words, so a page handed over
    // twice, lost or out of order shows in the counts.
    const int pages = 40;
    std::string objs, kids;
    std::vector<size_t> offsets;
    std::string pdf = "%PDF-1.4\n";
    auto add = [&](const std::string& body) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    add("<< /Type /Catalog /Pages 2 0 R >>");
    for (int k = 0; k < pages; ++k) kids += std::to_string(4 + 2 * k) + " 0 R ";
    add("<< /Type /Pages /Count " + std::to_string(pages) + " /Kids [" + kids + "] >>");
    add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int k = 0; k < pages; ++k) {
        add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
            std::to_string(5 + 2 * k) + " 0 R >>");
        std::string content;
        for (int w = 0; w <= k; ++w)
            content += "BT /F1 10 Tf 72 " + std::to_string(700 - 12 * w) + " Td (w" + std::to_string(w) + ") Tj ET\n";
        add("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    std::string path = testing::TempDir() + "miner_sink_pages.pdf";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(pdf.data(), 1, pdf.size(), f);
    std::fclose(f);

    // Per page number, the records seen; and whether a page's records were split between two
    // hand-overs.
    std::vector<size_t> counts(pages + 1);
    std::vector<int64_t> numbers;
    bool split = false;
    int64_t last_of_previous = 0;
    load_words(path, model::Metadata{}, [&](model::Records&& run) {
        ASSERT_FALSE(run.empty());
        int64_t first = run.front().metadata.at(keys::page_number).as_int();
        if (first == last_of_previous) split = true;
        for (const model::Record& r : run) {
            int64_t n = r.metadata.at(keys::page_number).as_int();
            numbers.push_back(n);
            if (n >= 1 && n <= pages) ++counts[size_t(n)];
        }
        last_of_previous = numbers.back();
    });
    std::remove(path.c_str());
    EXPECT_FALSE(split);
    for (int k = 0; k < pages; ++k) EXPECT_EQ(counts[size_t(k) + 1], size_t(k + 1)) << k;
    EXPECT_EQ(numbers.size(), size_t(pages * (pages + 1) / 2));
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
}
