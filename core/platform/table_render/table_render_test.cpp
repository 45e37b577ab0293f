/*
 * Checks the table_render writers by the exact text they produce: pipe tables with generated
 * labels or a header row, CSV with options and an index, frames from dict records, empty input,
 * and the grid and unpadded pipe forms. Each expectation is a whole string, so any change to
 * padding, alignment, escaping or quoting fails here.
 */
#include "platform/table_render/table_render.h"

#include <gtest/gtest.h>

using namespace orvant;
namespace tr = orvant::table_render;

TEST(TableRender, MarkdownWithIndexAndIntegerLabels) {
    // Without a header row the columns are labelled 0 and 1, and a right-aligned index column
    // comes first; the text columns get left-aligned rules.
    EXPECT_EQ(tr::markdown({{"a", "b"}, {"c", "d"}}),
              "|    | 0   | 1   |\n"
              "|---:|:----|:----|\n"
              "|  0 | a   | b   |\n"
              "|  1 | c   | d   |");
}

TEST(TableRender, HeaderRowNumbersAndEscapes) {
    tr::Rows rows{{"Item", "Qty"}, {"a|b", "1.50"}, {"two\nlines", "007"}};
    // The first column is 12 wide, the length of "two<br>lines" once the newline becomes <br>, and
    // | is written as \|. Qty gets a right-aligned rule with 1.50 flush right, yet 007 is expected
    // flush left.
    EXPECT_EQ(tr::to_markdown(tr::frame_with_header(rows), false),
              "| Item         |    Qty |\n"
              "|:-------------|-------:|\n"
              "| a\\|b         |   1.50 |\n"
              "| two<br>lines | 007    |");
}

TEST(TableRender, CsvQuotingAndEscapeCharacter) {
    tr::Table t = tr::frame_with_header(tr::Rows{{"k", "v"}, {"a,b", "say \"hi\""}, {"back\\slash", ""}});
    tr::CsvOptions o;
    o.escapechar = '\\';
    // The escape character doubles the backslash. A field holding a comma or a quote is quoted
    // with its inner quotes doubled, and the empty last field leaves a trailing comma.
    EXPECT_EQ(tr::to_csv(t, false, o), "k,v\n\"a,b\",\"say \"\"hi\"\"\"\nback\\\\slash,\n");
    // With the index and default options the header opens with an empty cell and the backslash
    // stays single.
    EXPECT_EQ(tr::to_csv(t, true), ",k,v\n0,\"a,b\",\"say \"\"hi\"\"\"\n1,back\\slash,\n");
}

TEST(TableRender, RecordsFrameUnitesKeysInFirstSeenOrder) {
    Dict a, b;
    a.set("x", Value(1));
    a.set("y", Value());
    b.set("z", Value("t"));
    b.set("x", Value(2.5));
    tr::Table t = tr::frame_from_records(Value::list({Value(a), Value(b)}));
    // b adds only z; y, null in a and absent from b, writes an empty field in both rows.
    EXPECT_EQ(t.columns, (tr::Row{"x", "y", "z"}));
    EXPECT_EQ(tr::to_csv(t, false), "x,y,z\n1,,\n2.5,,t\n");
}

TEST(TableRender, EmptyTables) {
    EXPECT_EQ(tr::markdown({}), "");
    // A header with no body gets a rule without alignment colons.
    EXPECT_EQ(tr::to_markdown(tr::frame_with_header(tr::Rows{{"a", "b"}})), "| a   | b   |\n|-----|-----|");
    EXPECT_EQ(tr::to_csv(tr::frame(tr::Rows{}), false), "\n");
}

TEST(TableRender, GridFormWritesWhatTheHeaderAndRowsFormWrites) {
    const tr::Rows grids[] = {
        {},
        {{}},
        {{"A", "B"}},
        {{"A", "B"}, {"1", "2.5"}, {"10", "x"}},
        {{"Qty"}, {"1.50"}, {"007"}, {"1e3"}, {"-2.125"}},
        {{"a|b", "two\nlines"}, {"c\r\nd", "e\rf"}, {"\xc3\xa9t\xc3\xa9", ""}},
        {{"h"}, {"1", "2", "3"}, {}, {"True", "False"}},  // ragged rows, a header row too short
        {{"x", "y", "z"}, {"1"}},
        {{"n"}, {"nan"}, {"inf"}, {"3"}},
    };
    for (const auto& g : grids) {
        tr::Row headers = g.empty() ? tr::Row{} : g.front();
        tr::Rows body = g.empty() ? tr::Rows{} : tr::Rows(g.begin() + 1, g.end());
        EXPECT_EQ(tr::pipe_table(g), tr::pipe_table(body, headers)) << (g.empty() ? 0 : g.size());
    }
}

// Unpadded, every cell stands as it is (in the pipe form, numbers unaligned) and each column's rule
// keeps the column's alignment in three characters; ragged rows still get their missing cells.
TEST(TableRender, UnpaddedGridWritesEachCellAsItIs) {
    const std::string wide(40, 'w');
    // The 40-character cell widens neither the header nor the rule.
    EXPECT_EQ(tr::pipe_table_unpadded(TextGrid{{"Item", "Qty"}, {wide, "1.50"}, {"a|b\nc", "007"}}),
              "| Item | Qty |\n"
              "|:--|--:|\n"
              "| " + wide + " | 1.50 |\n"
              "| a\\|b<br>c | 007 |");
    // The header is one cell short of the row, so it gets a blank cell.
    EXPECT_EQ(tr::pipe_table_unpadded(TextGrid{{"h"}, {"x", "y"}}), "| h |   |\n|:--|:--|\n| x | y |");
    EXPECT_EQ(tr::pipe_table_unpadded(TextGrid{{"only", ""}}), "| only |   |\n|---|---|");
    EXPECT_EQ(tr::pipe_table_unpadded(TextGrid{}), tr::pipe_table(TextGrid{}));
}
