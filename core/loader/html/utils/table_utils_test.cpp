#include "loader/html/utils/table_utils.h"

#include <gtest/gtest.h>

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

TEST(ConvertToTexts, AGridGivenUpWithTooFewRowsFailsAsAKeptOne) {
    lh::Grid grid = {{"a"}};
    std::vector<int64_t> widths = {1};
    EXPECT_THROW(lh::convert_to_texts(std::move(grid), {"header", "body"}, widths), std::out_of_range);
}

}  // namespace
