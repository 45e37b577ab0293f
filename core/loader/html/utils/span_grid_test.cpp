#include "loader/html/utils/span_grid.h"

#include <gtest/gtest.h>

#include <chrono>

#include "loader/html/utils/flat_table_utils.h"
#include "loader/html/utils/table_utils.h"
#include "platform/html/html_document.h"
#include "platform/logging/console.h"

namespace lh = orvant::loader::html;

namespace {

std::vector<std::string> g_lines;
void collect(std::string_view line) { g_lines.emplace_back(line); }

struct Capture {
    orvant::console::Sink old = orvant::console::set_sink(&collect);
    Capture() { g_lines.clear(); }
    ~Capture() { orvant::console::set_sink(old); }
};

lh::SpanCell c(std::string text, const char* rowspan = nullptr, const char* colspan = nullptr) {
    std::optional<std::string> rs, cs;
    if (rowspan) rs = rowspan;
    if (colspan) cs = colspan;
    lh::SpanCell cell{std::move(text), std::move(rs), std::move(cs)};
    return cell;
}

}  // namespace

TEST(SpanGrid, SpansAreReadAndBoundedAsBrowsersDo) {
    struct Case {
        const char* text;
        int64_t col, row;
    } cases[] = {
        {"2", 2, 2},           {" +3 ", 3, 3},        {"0", 1, 0},          {"-4", 1, 1},
        {"1001", 1000, 1001},  {"65535", 1000, 65534}, {"99999999999999999999999999", 1000, 65534},
        {"1_0", 10, 10},       {"\xd9\xa3", 3, 3},     // ARABIC-INDIC DIGIT THREE, as int() reads it
    };
    for (const auto& k : cases) {
        EXPECT_EQ(lh::column_span(std::string(k.text)), k.col) << k.text;
        EXPECT_EQ(lh::row_span(std::string(k.text)), k.row) << k.text;
    }
    EXPECT_EQ(lh::column_span(std::nullopt), 1);
    for (const char* bad : {"", "x", "1.5", "2px", "--1", "_1"}) {
        EXPECT_THROW(lh::column_span(std::string(bad)), lh::SpanError) << bad;
        EXPECT_THROW(lh::row_span(std::string(bad)), lh::SpanError) << bad;
    }
}

TEST(SpanGrid, WidthCoversEveryCellAndTheColumnsStillCovered) {
    struct Case {
        std::vector<lh::SpanRow> rows;
        int64_t width;
    } cases[] = {
        {{}, 0},
        {{{c("A"), c("B", nullptr, "2")}}, 3},
        {{{c("A", "2", "2"), c("B")}, {c("C"), c("D")}}, 4},
        {{{c("A", "0", "3")}, {}, {c("B")}}, 4},
        {{{c("A", "2", "x")}, {c("B")}}, 2},  // unreadable last span counts 1 here
    };
    for (const auto& k : cases) EXPECT_EQ(lh::grid_width(k.rows), k.width);
}

TEST(SpanGrid, HostileTablesFinishInBoundedTimeAndSize) {
    // a thousand rows each starting a cell that covers every row below
    std::vector<lh::SpanRow> rows(1000, lh::SpanRow{c("x", "65534", "1000")});
    auto start = std::chrono::steady_clock::now();
    int64_t width = lh::grid_width(rows);
#if defined(__SANITIZE_ADDRESS__)
    const auto bound = std::chrono::milliseconds(800);  // the sanitizers make it several times slower
#else
    const auto bound = std::chrono::milliseconds(200);
#endif
    EXPECT_LT(std::chrono::steady_clock::now() - start, bound);
    EXPECT_EQ(width, 1000 * 1000);
    EXPECT_THROW(lh::empty_grid(rows.size(), width), lh::SpanError);
}

TEST(SpanGrid, FillStopsAtAnUnreadableSpanAndKeepsWhatItPlaced) {
    std::vector<lh::SpanRow> rows{{c("A", "2"), c("B")}, {c("D"), c("C", nullptr, "bad")}};
    lh::Grid g = lh::empty_grid(2, lh::grid_width(rows));
    std::vector<int64_t> rowspans;
    EXPECT_THROW(lh::fill_grid(g, rows, rowspans), lh::SpanError);
    EXPECT_EQ(g, (lh::Grid{{"A", "B", ""}, {"A", "D", ""}}));
}

TEST(TableBuilders, FailuresGoToTheConsoleSink) {
    Capture capture;
    auto doc = orvant::html::Document::parse("<table><tr><td rowspan=q>A</table>");
    lh::TableUtils t(orvant::html::Selector(doc).css("table")[0]);
    EXPECT_TRUE(t.get_table().failed);
    lh::FlatTableUtils flat;
    EXPECT_TRUE(flat.generate_tables({}).empty());
    EXPECT_EQ(g_lines, (std::vector<std::string>{"Error in get_table: invalid literal for int() with base 10: 'q'",
                                                 "Error in generate_elements: list index out of range"}));
}

TEST(TableBuilders, CellTextOfDeepCellsIsIterative) {
    std::string deep = "<table><tr><td>";
    for (int i = 0; i < 100000; ++i) deep += "<span>";
    deep += "x";
    auto doc = orvant::html::Document::parse(deep);
    lh::TableUtils t(orvant::html::Selector(doc).css("table")[0]);
    EXPECT_EQ(t.get_table().grid, (lh::Grid{{"x"}}));
}

// A cell keeps its span attributes exactly as written, an empty one apart from an absent one,
// through copies and assignments.
TEST(SpanGrid, CellsKeepTheirSpansAsWrittenThroughCopies) {
    using Opt = std::optional<std::string>;
    const std::pair<Opt, Opt> cases[] = {
        {std::nullopt, std::nullopt}, {Opt("2"), std::nullopt}, {std::nullopt, Opt("")},
        {Opt(""), Opt("3")},          {Opt(" 0 "), Opt("x")},
    };
    lh::SpanCell other{"other", Opt("9"), Opt("9")};
    for (const auto& [rs, cs] : cases) {
        lh::SpanCell cell{"text", rs, cs};
        lh::SpanCell copy(cell);
        lh::SpanCell assigned = other;
        assigned = cell;
        for (const lh::SpanCell* c : {&cell, &copy, &assigned}) {
            EXPECT_EQ(c->text, "text");
            EXPECT_EQ(c->rowspan(), rs);
            EXPECT_EQ(c->colspan(), cs);
        }
        lh::SpanCell moved(std::move(copy));
        EXPECT_EQ(moved.rowspan(), rs);
        EXPECT_EQ(moved.colspan(), cs);
    }
    EXPECT_EQ(other.rowspan(), Opt("9"));
}

// A row holds its cells' texts end to end and the spans of the few cells that have any: each cell
// still reads back its own text and spans, whatever its neighbours hold (empty texts, a span on the
// first or the last cell, an empty span apart from an absent one).
TEST(SpanGrid, ARowReadsBackEachCellAsAdded) {
    using Opt = std::optional<std::string>;
    const std::vector<std::vector<lh::SpanCell>> cases = {
        {},
        {{"", std::nullopt, std::nullopt}},
        {{"a", Opt("2"), std::nullopt}, {"", std::nullopt, std::nullopt}, {"ccc", std::nullopt, Opt("")}},
        {{"", std::nullopt, std::nullopt}, {"", Opt(""), Opt("x")}, {"é漢", std::nullopt, std::nullopt}},
        {{"x|y", std::nullopt, std::nullopt}, {"line\nbreak", std::nullopt, std::nullopt}, {"z", Opt(" 0 "), Opt("3")}},
    };
    for (const auto& cells : cases) {
        lh::SpanRow row;
        for (const auto& cell : cells) row.push_back(cell);
        ASSERT_EQ(row.size(), cells.size());
        size_t i = 0;
        for (const lh::SpanRow::Cell got : row) {
            EXPECT_EQ(got.text, cells[i].text) << i;
            EXPECT_EQ(got.rowspan(), cells[i].rowspan()) << i;
            EXPECT_EQ(got.colspan(), cells[i].colspan()) << i;
            ++i;
        }
        EXPECT_EQ(i, cells.size());
    }
}
