#include "platform/pdf_tables/ruled_tables.h"

#include <gtest/gtest.h>

using namespace orvant::pdf_tables;

namespace {

Edge h(double x0, double x1, double y) { return {false, x0, y, x1, y}; }
Edge v(double x, double top, double bottom) { return {true, x, top, x, bottom}; }

// A grid of lines: xs as columns, ys as rows, every line across the whole grid.
std::vector<Edge> grid(const std::vector<double>& xs, const std::vector<double>& ys) {
    std::vector<Edge> e;
    for (double y : ys) e.push_back(h(xs.front(), xs.back(), y));
    for (double x : xs) e.push_back(v(x, ys.front(), ys.back()));
    return e;
}

TextChar ch(const std::string& t, double x0, double top, double w = 5, double hgt = 10) {
    return {t, x0, top, x0 + w, top + hgt};
}

}  // namespace

TEST(RuledTables, SnapsAndJoinsEdges) {
    Settings s;
    // Two pieces of one rule, 2 points apart on x and 2 points of gap: one edge.
    auto m = merge_edges({v(100, 0, 50), v(102, 52, 100)}, s);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_DOUBLE_EQ(m[0].x0, 101);
    EXPECT_DOUBLE_EQ(m[0].top, 0);
    EXPECT_DOUBLE_EQ(m[0].bottom, 100);
    // A gap wider than the join tolerance keeps them apart; a stub shorter than 3 goes.
    m = merge_edges({h(0, 50, 10), h(54, 100, 10), h(200, 202, 10)}, s);
    EXPECT_EQ(m.size(), 2u);
    // Chained snapping: 0, 2.5, 5 form one cluster (each within 3 of the previous one).
    m = merge_edges({v(0, 0, 10), v(2.5, 20, 30), v(5, 40, 50)}, s);
    for (const Edge& e : m) EXPECT_DOUBLE_EQ(e.x0, 2.5);
}

TEST(RuledTables, FindsGridCellsAndRows) {
    auto t = tables_from_edges(merge_edges(grid({0, 50, 100, 150}, {0, 20, 40}), {}), {});
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].bbox, (Box{0, 0, 150, 40}));
    EXPECT_EQ(t[0].cells.size(), 6u);
    ASSERT_EQ(t[0].grid.size(), 2u);
    ASSERT_EQ(t[0].grid[0].size(), 3u);
    EXPECT_EQ(*t[0].grid[1][2], (Box{100, 20, 150, 40}));
}

TEST(RuledTables, SpanningCellLeavesEmptySlots) {
    // Top row is one cell over two columns: the middle rule stops at y=20.
    std::vector<Edge> e = {h(0, 100, 0), h(0, 100, 20), h(0, 100, 40), v(0, 0, 40), v(100, 0, 40), v(50, 20, 40)};
    auto t = tables_from_edges(merge_edges(e, {}), {});
    ASSERT_EQ(t.size(), 1u);
    ASSERT_EQ(t[0].grid.size(), 2u);
    EXPECT_EQ(*t[0].grid[0][0], (Box{0, 0, 100, 20}));
    EXPECT_FALSE(t[0].grid[0][1].has_value());
    EXPECT_TRUE(t[0].grid[1][1].has_value());
}

TEST(RuledTables, SeparateTablesInReadingOrderAndNoSingleCells) {
    auto e = grid({300, 400, 500}, {0, 20, 40});
    auto lower = grid({0, 50, 100}, {200, 220});
    e.insert(e.end(), lower.begin(), lower.end());
    auto box = grid({0, 100}, {400, 450});  // a lone frame is no table
    e.insert(e.end(), box.begin(), box.end());
    auto t = tables_from_edges(merge_edges(e, {}), {});
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].bbox, (Box{300, 0, 500, 40}));
    EXPECT_EQ(t[1].bbox, (Box{0, 200, 100, 220}));
}

TEST(RuledTables, LinesThatMissByMoreThanTheToleranceMakeNoCells) {
    std::vector<Edge> e = {h(0, 100, 0), h(0, 100, 50), v(0, 10, 40), v(100, 10, 40)};
    EXPECT_TRUE(tables_from_edges(merge_edges(e, {}), {}).empty());
}

TEST(RuledTables, CellTextJoinsWordsAndLines) {
    std::vector<TextChar> chars = {ch("a", 10, 5), ch("b", 15, 5),  ch(" ", 20, 5), ch("c", 25, 5),
                                   ch("d", 40, 6), ch("e", 10, 20), ch("x", 200, 5)};
    // "ab" and "c" split at the space, "d" after a gap wider than 3; "e" on the next line.
    EXPECT_EQ(box_text({0, 0, 100, 40}, chars), "ab c d\ne");
    EXPECT_EQ(box_text({0, 0, 100, 1}, chars), "");
    // Centre on the left/top edge counts, on the right/bottom edge does not.
    EXPECT_EQ(box_text({12.5, 10, 17.5, 20}, chars), "a");
}

TEST(RuledTables, ExtractsGridText) {
    auto t = tables_from_edges(merge_edges(grid({0, 50, 100}, {0, 20, 40}), {}), {});
    ASSERT_EQ(t.size(), 1u);
    auto rows = extract_table(t[0], {ch("A", 5, 5), ch("B", 55, 25)});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(*rows[0][0], "A");
    EXPECT_EQ(*rows[0][1], "");
    EXPECT_EQ(*rows[1][1], "B");
}

TEST(RuledTables, CrossingsPastTheBoundGiveNoTable) {
    auto lattice = [](int n) {
        std::vector<double> at;
        for (int i = 0; i <= n; ++i) at.push_back(10.0 * i);
        return grid(at, at);
    };
    struct Case {
        int lines;
        size_t max_crossings;
        bool over;
    };
    // (n+1)^2 crossings for n cells a side.
    for (const Case& c : {Case{3, 16, false}, Case{3, 15, true}, Case{40, 20000, false}, Case{300, 20000, true}}) {
        Settings s;
        s.max_crossings = c.max_crossings;
        bool over = !c.over;
        auto tables = tables_from_edges(merge_edges(lattice(c.lines), s), s, &over);
        EXPECT_EQ(over, c.over) << c.lines;
        EXPECT_EQ(tables.size(), c.over ? 0u : 1u) << c.lines;
        if (!c.over) {
            EXPECT_EQ(tables[0].cells.size(), size_t(c.lines * c.lines));
        }
    }
}
