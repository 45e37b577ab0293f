#include "utils/text_grid.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using orvant::TextGrid;

TEST(TextGrid, RowsReadBackAsWrittenAndStayPutWhileTheGridGrows) {
    TextGrid grid(2, 3);
    const TextGrid::Text spanned = grid.add_text("spanned");
    grid.set(0, 1, spanned);
    grid.set(1, 1, spanned);
    grid.set(1, 2, grid.add_text("é漢"));
    const std::string_view early = grid[1][2];
    // Far more text and rows than any first block holds: nothing stored so far may move.
    std::vector<std::string> row;
    for (int i = 0; i < 50; ++i) row.push_back(std::string(static_cast<size_t>(i * 41), 'x') + std::to_string(i));
    for (int r = 0; r < 200; ++r) grid.push_back(row);
    grid.push_back({});
    grid.add_front_row(3);
    grid.set(0, 0, grid.add_text("h1"));
    grid.set(0, 2, grid.add_text("h3"));

    EXPECT_EQ(grid.size(), 204u);
    EXPECT_EQ(grid[0].strings(), (std::vector<std::string>{"h1", "", "h3"}));
    EXPECT_EQ(grid[1].strings(), (std::vector<std::string>{"", "spanned", ""}));
    EXPECT_EQ(grid[2].strings(), (std::vector<std::string>{"", "spanned", "é漢"}));
    EXPECT_EQ(early, "é漢");
    EXPECT_EQ(early.data(), grid[2][2].data());
    // one stored text in both slots it fills
    EXPECT_EQ(grid[1][1].data(), grid[2][1].data());
    EXPECT_EQ(grid[150].strings(), row);
    EXPECT_TRUE(grid[203].empty());
    // empty slots and empty texts still point somewhere (memcmp and memcpy may be given them)
    EXPECT_NE(grid[1][0].data(), nullptr);
    EXPECT_NE(grid[0][1].data(), nullptr);
}

TEST(TextGrid, GridsCutFromOneShareItsTexts) {
    TextGrid grid{{"a", "b"}, {"c"}, {"d", "e", "f"}};
    TextGrid first = grid.sharing(), second = grid.sharing();
    first.take_row(grid, 2);
    first.take_row(grid, 0);
    second.take_row(grid, 1);
    second.push_back({"merged\nrow"});
    grid = TextGrid();  // the cut grids keep the store alive

    EXPECT_EQ(first, (TextGrid{{"d", "e", "f"}, {"a", "b"}}));
    EXPECT_EQ(second.strings(), (std::vector<std::vector<std::string>>{{"c"}, {"merged\nrow"}}));
    EXPECT_NE(first, second);
    EXPECT_NE(first, (TextGrid{{"d", "e", "f"}, {"a", "x"}}));

    TextGrid other{{"z"}};
    EXPECT_THROW(other.take_row(first, 0), std::logic_error);
}
