#include "platform/pdf/mupdf_alloc.h"

#include <gtest/gtest.h>

#include <malloc.h>


using orvant::pdf::grow_block;

namespace {

unsigned char fill_byte(std::size_t i) { return static_cast<unsigned char>(i * 131 + 7); }

// Grows one block in MuPDF's step for glyph lists (36 glyphs of 24 bytes), writing each new part.
struct Grown {
    unsigned char* block = nullptr;
    std::size_t size = 0;
    int room_changes = 0;  // how often a step found no room left and reallocated
};

Grown grow_in_steps(std::size_t step, std::size_t target) {
    Grown g;
    std::size_t room = 0;
    while (g.size < target) {
        std::size_t next = g.size + step;
        g.block = static_cast<unsigned char*>(grow_block(g.block, next));
        if (!g.block) return g;
        for (std::size_t i = g.size; i < next; ++i) g.block[i] = fill_byte(i);
        g.size = next;
        std::size_t now = malloc_usable_size(g.block);
        if (now != room) ++g.room_changes;
        room = now;
    }
    return g;
}

}  // namespace

TEST(MupdfAlloc, FixedStepGrowthReallocatesLogarithmicallyOftenAndKeepsTheBytes) {
    const std::size_t step = 36 * 24, target = std::size_t(16) << 20;  // about 19,400 steps
    Grown g = grow_in_steps(step, target);
    ASSERT_NE(g.block, nullptr);
    // Exact-size growth would reallocate at every step past the small sizes.
    EXPECT_LT(g.room_changes, 120);
    EXPECT_GE(malloc_usable_size(g.block), g.size);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < g.size; ++i) wrong += g.block[i] != fill_byte(i);
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(grow_block(g.block, 0), nullptr);
}

TEST(MupdfAlloc, ShrinkingKeepsSmallChangesInPlaceAndGivesLargeOnesBack) {
    const std::size_t big = std::size_t(1) << 20;
    auto* block = static_cast<unsigned char*>(grow_block(nullptr, big));  // null: a new block
    ASSERT_NE(block, nullptr);
    ASSERT_GE(malloc_usable_size(block), big);
    for (std::size_t i = 0; i < big; ++i) block[i] = fill_byte(i);

    // A little smaller: the same block.
    EXPECT_EQ(grow_block(block, big - 4096), block);

    // Far smaller: a block of about the new size, holding the first bytes.
    auto* small = static_cast<unsigned char*>(grow_block(block, 100));
    ASSERT_NE(small, nullptr);
    EXPECT_LT(malloc_usable_size(small), big / 2);
    for (std::size_t i = 0; i < 100; ++i) ASSERT_EQ(small[i], fill_byte(i)) << i;
    EXPECT_EQ(grow_block(small, 0), nullptr);
}
