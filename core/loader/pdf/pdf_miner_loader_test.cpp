#include "loader/pdf/pdf_miner_loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "model/metadata_keys.h"
#include "utils/test_temp_dir.h"

#include "loader/pdf/pdf_loader_utils.h"

using namespace orvant;
using namespace orvant::loader::pdf;

namespace {

using orvant::test_support::TempDir;

// A PDF file of the objects given (object k + 1 is objs[k]; the first is the catalogue) written
// to the test's temporary folder `dir` under `name`; returns its path.
std::string write_pdf(const TempDir& dir, const std::string& name, const std::vector<std::string>& objs) {
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objs.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
    }
    size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    std::string path = dir.file(name);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        ADD_FAILURE() << "cannot write " << path;
        return path;
    }
    std::fwrite(pdf.data(), 1, pdf.size(), f);
    std::fclose(f);
    return path;
}

}  // namespace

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
    std::string kids;
    for (int k = 0; k < pages; ++k) kids += std::to_string(4 + 2 * k) + " 0 R ";
    std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>",
                                     "<< /Type /Pages /Count " + std::to_string(pages) + " /Kids [" + kids + "] >>",
                                     "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    for (int k = 0; k < pages; ++k) {
        objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /Font << /F1 3 0 R >> >> "
                       "/Contents " + std::to_string(5 + 2 * k) + " 0 R >>");
        std::string content;
        for (int w = 0; w <= k; ++w)
            content += "BT /F1 10 Tf 72 " + std::to_string(700 - 12 * w) + " Td (w" + std::to_string(w) + ") Tj ET\n";
        objs.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    TempDir dir("pdf_miner_loader_test");
    std::string path = write_pdf(dir, "sink_pages.pdf", objs);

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
    EXPECT_FALSE(split);
    for (int k = 0; k < pages; ++k) EXPECT_EQ(counts[size_t(k) + 1], size_t(k + 1)) << k;
    EXPECT_EQ(numbers.size(), size_t(pages * (pages + 1) / 2));
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
}

namespace {

// A one-page PDF of `content`, with Helvetica as /F1, Courier as /F2 and, as /F3, Helvetica whose
// code "A" reads as "x y" (one glyph standing for a text with a space inside).
std::string one_page_pdf(const TempDir& dir, const std::string& name, const std::string& content) {
    const std::string cmap =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /XY def "
        "1 begincodespacerange <00> <FF> endcodespacerange 1 beginbfchar <41> <007800200079> endbfchar "
        "endcmap CMapName currentdict /CMap defineresource pop end end";
    std::vector<std::string> objs = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /Font << /F1 4 0 R /F2 5 0 R "
        "/F3 6 0 R >> >> /Contents 8 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 7 0 R >>",
        "<< /Length " + std::to_string(cmap.size()) + " >>\nstream\n" + cmap + "\nendstream",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
    };
    return write_pdf(dir, name + ".pdf", objs);
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

TEST(PdfMinerLoader, RecordsOfLinesMadeAsCharactersComeAreThoseOfTheHeldPage) {
    // The loaders make lines as the page is read and let the characters of a very long page go;
    // the records must be those made from the whole page held: small pages (words cut as the
    // characters come), pages past what a page holds (lines from the stream only) and a page
    // whose words must be cut from its characters (a glyph whose text holds a space).
    const std::string mixed =
        "BT /F1 12 Tf 72 700 Td (Hello world) Tj 60 0 Td (gap) Tj ET\n"
        "BT /F2 9 Tf 72 680 Td [(kern) -300 (ed) 200 (text)] TJ ET\n"
        "BT /F1 12 Tf 72 660 Td (    ) Tj ET\n"
        "BT /F1 20 Tf 300 500 Td (Big) Tj /F2 20 Tf ( mono) Tj /F1 7 Tf ( small) Tj ET\n"
        "BT /F1 10 Tf 72 400 Td (two  spaces\ttab) Tj ET\n";
    struct Case {
        const char* name;
        std::string content;
    } cases[] = {
        {"mixed", mixed},
        {"mixed_spaced_glyph", mixed + "BT /F3 10 Tf 72 300 Td (bAb cAd) Tj ET\n"},
        {"long", "BT /F1 1 Tf 10 400 Td (" + repeat("ab cd ", 50000) + ") Tj ET\n" + mixed},
        {"long_spaced_glyph", "BT /F3 1 Tf 10 400 Td (" + repeat("ab A cd ", 40000) + ") Tj ET\n" + mixed},
    };
    TempDir dir("pdf_miner_loader_test");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = one_page_pdf(dir, std::string("streamed_") + c.name, c.content);
        orvant::pdf::Document doc(path);
        orvant::pdf::Page page = doc.page(0);
        MinerPage held = miner_page(page);
        pdf_layout::LineGrouper grouper;
        pdf_layout::PageLayout cut;
        grouper.start(cut, {}, true);
        for (size_t i = 0; i < page.chars.size(); ++i)
            grouper.add(page, page.chars[i], page.text(page.chars[i]), int64_t(i));
        grouper.finish();
        EXPECT_EQ(cut.words_regular, std::string(c.name).find("spaced") == std::string::npos);
        model::Records held_boxes, held_words;
        text_box_records(held, model::Metadata{}, held_boxes);
        word_records(held, model::Metadata{}, held_words);
        model::Records boxes = load_text_boxes(path, model::Metadata{});
        model::Records words = load_words(path, model::Metadata{});
        ASSERT_FALSE(held_words.empty());
        for (auto [got, want] : {std::pair{&boxes, &held_boxes}, std::pair{&words, &held_words}}) {
            ASSERT_EQ(got->size(), want->size());
            for (size_t i = 0; i < got->size(); ++i) {
                ASSERT_EQ((*got)[i].text, (*want)[i].text) << i;
                ASSERT_TRUE((*got)[i].metadata == (*want)[i].metadata) << i << " " << (*got)[i].text;
            }
        }
    }
}
