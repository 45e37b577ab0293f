#include "loader/html/utils/table_utils.h"

#include <gtest/gtest.h>

#include "platform/html/html_document.h"

namespace lh = orvant::loader::html;

namespace {

struct TextsCase {
    const char* name;
    lh::Grid grid;
    std::vector<std::string> types;
    std::vector<int64_t> widths;
};

// Writing a grid that is given up frees each row once it is written: the footers, written at the
// end of their block, and the made-up header, which reads the first row, still come out as from a
// grid that is kept.
TEST(ConvertToTexts, AGridGivenUpIsWrittenAsAKeptOneAndLeftEmpty) {
    const std::vector<TextsCase> cases = {
        {"header body footer", {{"Name", "Qty"}, {"apple", "3"}, {"Total", "3"}}, {"header", "body", "footer"}, {5, 3}},
        {"made-up header", {{"a", "bb"}, {"c", "d"}}, {"body", "body"}, {1, 2}},
        {"footer first", {{"f"}, {"b"}}, {"footer", "body"}, {1}},
        {"two blocks with footers",
         {{"H"}, {"b"}, {"f"}, {"I"}, {"c"}, {"g"}},
         {"header", "body", "footer", "header", "body", "footer"},
         {1}},
        {"footer before a header", {{"H"}, {"f"}, {"I"}}, {"header", "footer", "header"}, {1}},
        {"escaped cells", {{"a|b", "c\nd"}, {"x", "y"}}, {"header", "body"}, {3, 3}},
    };
    for (const auto& c : cases) {
        std::vector<int64_t> kept_widths = c.widths, spent_widths = c.widths;
        const std::vector<std::string> kept = lh::convert_to_texts(c.grid, c.types, kept_widths);
        lh::Grid spent = c.grid;
        EXPECT_EQ(lh::convert_to_texts(std::move(spent), c.types, spent_widths), kept) << c.name;
        EXPECT_EQ(spent_widths, kept_widths) << c.name;
        EXPECT_TRUE(spent.empty()) << c.name;
    }
}

// Unpadded, each cell is written as it is and each column gets three dashes; the blocks, the
// made-up header and its widening of the widths are those of the padded text.
TEST(ConvertToTexts, UnpaddedTextWritesEachCellAsItIs) {
    struct Case {
        lh::Grid grid;
        std::vector<std::string> types;
        std::vector<int64_t> widths;
        std::vector<std::string> blocks;
    } cases[] = {
        {{{"a", "bb"}, {"c", ""}}, {"body", "body"}, {1, 2}, {"| Data 1 | Data 2 |\n|---|---|\n| a | bb |\n| c |   |\n"}},
        {{{"Name", "Qty"}, {"apple", "3"}, {"Total", "3"}, {"H", "I"}, {"x|y", "1\n2"}},
         {"header", "body", "footer", "header", "body"},
         {5, 3},
         {"| Name | Qty |\n|---|---|\n| apple | 3 |\n| Total | 3 |\n", "| H | I |\n|---|---|\n| x\\|y | 1<br>2 |\n"}},
    };
    for (const auto& c : cases) {
        std::vector<int64_t> padded_widths = c.widths, kept_widths = c.widths, spent_widths = c.widths;
        lh::convert_to_texts(c.grid, c.types, padded_widths);
        EXPECT_EQ(lh::convert_to_texts(c.grid, c.types, kept_widths, lh::Padding::None), c.blocks);
        lh::Grid spent = c.grid;
        EXPECT_EQ(lh::convert_to_texts(std::move(spent), c.types, spent_widths, lh::Padding::None), c.blocks);
        EXPECT_EQ(kept_widths, padded_widths);
        EXPECT_EQ(spent_widths, padded_widths);
    }
}

TEST(ConvertToTexts, AGridGivenUpWithTooFewRowsFailsAsAKeptOne) {
    lh::Grid grid = {{"a"}};
    std::vector<int64_t> widths = {1};
    EXPECT_THROW(lh::convert_to_texts(std::move(grid), {"header", "body"}, widths), std::out_of_range);
}

}  // namespace

namespace {

lh::TableRecord table_of(const char* page, bool pack_rows, bool free_rows) {
    auto doc = orvant::html::Document::parse(page, "p", pack_rows);
    lh::TableUtils utils(orvant::html::Selector(doc).xpath("//table")[0]);
    if (free_rows) utils.free_rows_read(1);
    return utils.get_table();
}

// Rows the parser packed are read from their bytes: the same grid, row types and widths as from
// their nodes, whether the rows are freed as they are read or kept.
TEST(TableUtils, PackedRowsGiveTheTableTheirNodesGive) {
    const char* pages[] = {
        "<table><thead><tr><th>H</th><th> x  y </th></tr></thead><tbody><tr><td>a &amp; b</td> <td>\n c</td></tr>"
        "</tbody><tfoot><tr><td>f</td></tr></tfoot></table>",
        "<table><tr><th>1</th><th>2</th></tr><tr><td rowspan=2 colspan=\"2\">s</td><td>t</td></tr><tr><td>u</td>"
        "</tr></table>",
        "<table><tr><td>a</td><th>b</th></tr><tr><td><b>markup</b></td><td>c</td></tr></table>",
        "<table><tr><td>only</td><td colspan=0>zero</td><td colspan=' 3 '>three</td></tr></table>",
        "<table><tr><th>a</th><th>b</th></tr><tr><form><td>x</td><td>y</td></form></tr></table>",
    };
    for (const char* page : pages) {
        SCOPED_TRACE(page);
        const lh::TableRecord plain = table_of(page, false, false);
        ASSERT_FALSE(plain.failed);
        for (bool free_rows : {false, true}) {
            const lh::TableRecord packed = table_of(page, true, free_rows);
            EXPECT_EQ(packed.grid, plain.grid);
            EXPECT_EQ(packed.row_types, plain.row_types);
            EXPECT_EQ(packed.widths, plain.widths);
        }
    }
    // cells that a form wraps in the row are the row's
    const lh::TableRecord wrapped = table_of(pages[4], true, true);
    EXPECT_EQ(wrapped.grid, lh::Grid({{"a", "b"}, {"x", "y"}}));
}

}  // namespace
