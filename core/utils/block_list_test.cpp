#include "utils/block_list.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvant {
namespace {

struct Item {
    int a = -1;
    double b = 0;
};

using Small = BlockList<Item, 4, 2>;

std::vector<int> values(const Small& l) {
    std::vector<int> out;
    for (const Item& i : l) out.push_back(i.a);
    return out;
}

void fill(Small& l, int from, int n) {
    for (int i = 0; i < n; ++i) l.push_back({from + i, 0.5 * (from + i)});
}

// Appends across block edges read back by index, by iteration and at both ends, whatever the
// list held before (emptied, emptied past its kept blocks, freed, copied, moved).
TEST(BlockList, HoldsWhatWasAppendedAcrossBlocksAndRefills) {
    for (int n : {0, 1, 3, 4, 5, 8, 9, 13}) {
        Small l;
        fill(l, 100, 20);  // more than the kept blocks
        l.clear();
        EXPECT_TRUE(l.empty());
        fill(l, 0, n);
        ASSERT_EQ(l.size(), size_t(n));
        std::vector<int> want;
        for (int i = 0; i < n; ++i) want.push_back(i);
        EXPECT_EQ(values(l), want) << n;
        for (int i = 0; i < n; ++i) EXPECT_EQ(l[size_t(i)].b, 0.5 * i);
        if (n > 0) {
            EXPECT_EQ(l.front().a, 0);
            EXPECT_EQ(l.back().a, n - 1);
            l.back().a = 77;
            EXPECT_EQ(l[size_t(n - 1)].a, 77);
            l.back().a = n - 1;
        }

        Small copy = l;
        Small assigned;
        fill(assigned, 50, 7);
        assigned = l;
        Small moved = std::move(copy);
        EXPECT_EQ(values(assigned), want);
        EXPECT_EQ(values(moved), want);

        l.release();
        EXPECT_TRUE(l.empty());
        EXPECT_EQ(l.begin(), l.end());
        fill(l, 5, 6);
        EXPECT_EQ(values(l), (std::vector<int>{5, 6, 7, 8, 9, 10}));
        EXPECT_EQ(values(assigned), want) << "a copy is its own";
    }
}

}  // namespace
}  // namespace orvant
