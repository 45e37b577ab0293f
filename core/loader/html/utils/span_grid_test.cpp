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

// The grid's columns are those some cell begins in, cells laid out left to right past the columns
// that cells of rows above still cover.
TEST(SpanGrid, WidthCountsTheColumnsCellsBeginIn) {
    struct Case {
        std::vector<lh::SpanRow> rows;
        int64_t width;
    } cases[] = {
        {{}, 0},
        {{{c("A"), c("B", nullptr, "2")}}, 2},
        {{{c("A", "2", "2"), c("B")}, {c("C"), c("D")}}, 3},  // C begins right of A, in B's column
        {{{c("A", "0", "3")}, {}, {c("B")}}, 2},
        {{{c("A", "2", "x")}, {c("B")}}, 2},  // unreadable last span counts 1 here
        {{{c("A"), c("B"), c("C")}, {c("section", nullptr, "100")}}, 3},
        {{{c("wide", nullptr, "1000")}}, 1},
        {{{c("A", nullptr, "3"), c("B")}, {c("C", nullptr, "3"), c("D")}}, 2},  // two inner columns no cell begins in
        {{{c("A", "3")}, {c("B")}, {c("C")}}, 2},  // column 1 begins below A
    };
    for (const auto& k : cases) EXPECT_EQ(lh::grid_width(k.rows), k.width);
}

TEST(SpanGrid, HostileTablesFinishInBoundedTimeAndSize) {
    // a thousand rows each starting a cell that covers every row below and a thousand columns:
    // each begins right of the one above, in a column of its own
    std::vector<lh::SpanRow> rows(1000, lh::SpanRow{c("x", "65534", "1000")});
    auto start = std::chrono::steady_clock::now();
    int64_t width = lh::grid_width(rows);
#if defined(__SANITIZE_ADDRESS__)
    const auto bound = std::chrono::milliseconds(800);  // the sanitizers make it several times slower
#else
    const auto bound = std::chrono::milliseconds(200);
#endif
    EXPECT_LT(std::chrono::steady_clock::now() - start, bound);
    EXPECT_EQ(width, 1000);
    // with a first row of 5,000 cells each of those covers a thousand grid columns
    lh::SpanRow first;
    for (int i = 0; i < 5000; ++i) first.push_back(c("y"));
    rows.insert(rows.begin(), first);
    std::vector<int64_t> rowspans;
    int64_t built_width = 0;
    EXPECT_THROW(lh::build_grid(rows, built_width, rowspans, ""), lh::SpanBlowUp);
    EXPECT_EQ(built_width, 5000 + 995);  // the first row's columns and those of x cells past them
}

TEST(SpanGrid, FillStopsAtAnUnreadableSpanAndKeepsWhatItPlaced) {
    Capture capture;
    std::vector<lh::SpanRow> rows{{c("A", "2"), c("B")}, {c("D"), c("C", nullptr, "bad")}};
    std::vector<int64_t> rowspans;
    int64_t width = 0;
    EXPECT_EQ(lh::build_grid(rows, width, rowspans, "stopped: "), (lh::Grid{{"A", "B", ""}, {"A", "D", ""}}));
    EXPECT_EQ(g_lines, (std::vector<std::string>{"stopped: invalid literal for int() with base 10: 'bad'"}));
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
