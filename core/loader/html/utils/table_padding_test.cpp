#include "loader/html/utils/table_padding.h"

#include <gtest/gtest.h>

using namespace orvant::loader::html;

// Tables are padded while the page's padded text stays within its bound; from the first table that
// would pass it on, every table is unpadded, however small, and only that first one is told of.
TEST(PagePadding, TheTablesOfAPageShareItsBound) {
    PagePadding page(0);
    const double bound = page.bound();
    ASSERT_GT(bound, 0);
    EXPECT_EQ(page.layout(bound / 2), Padding::Widths);
    EXPECT_EQ(page.layout(bound / 2), Padding::Widths);
    EXPECT_FALSE(page.first_unpadded());
    EXPECT_EQ(page.layout(1), Padding::None);
    EXPECT_TRUE(page.first_unpadded());
    EXPECT_EQ(page.layout(1), Padding::None);
    EXPECT_FALSE(page.first_unpadded());
}

// The bound grows with the page between a floor and a ceiling.
TEST(PagePadding, TheBoundGrowsWithThePageWithinAFloorAndACeiling) {
    const double small = PagePadding(1).bound(), floor_end = small / kPaddingPerByte;
    EXPECT_EQ(PagePadding(floor_end / 2).bound(), small);
    EXPECT_DOUBLE_EQ(PagePadding(floor_end * 4).bound(), small * 4);
    const double ceiling = PagePadding(1e18).bound();
    EXPECT_EQ(PagePadding(1e12).bound(), ceiling);
    EXPECT_GT(ceiling, small);
    // a table past the whole bound is unpadded on a page of its own too
    PagePadding alone(floor_end);
    EXPECT_EQ(alone.layout(small + 1), Padding::None);
    EXPECT_TRUE(alone.first_unpadded());
}
