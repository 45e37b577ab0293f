/*
 * Tests the stream-table finder on characters laid out by hand: columns with empty slots,
 * rejection of flowing text, runs split by distance, excluded boxes, rotated text and word
 * splitting.
 */
#include "platform/pdf_tables/stream_tables.h"

#include <gtest/gtest.h>

using namespace orvant::pdf_tables;

namespace {

// Characters of `text` from x, 5 points each (a space is a space character), 10 points high.
void put(std::vector<TextChar>& out, const std::string& text, double x, double top) {
    for (char c : text) {
        out.push_back({std::string(1, c), x, top, x + 5, top + 10});
        x += 5;
    }
}

std::vector<std::vector<std::string>> texts(const StreamTable& t) {
    std::vector<std::vector<std::string>> out;
    for (const auto& r : t.rows) {
        auto& row = out.emplace_back();
        // Empty slots show as "<>" so a whole table compares as strings.
        for (const auto& c : r) row.push_back(c ? c->text : "<>");
    }
    return out;
}

}  // namespace

TEST(StreamTables, ColumnsFromAlignedTextWithEmptyPositions) {
    std::vector<TextChar> chars;
    // The caption is one segment, since its 5-point spaces are below the 10-point height. So it
    // ends the run, and the table's top is 20.
    put(chars, "A caption line above", 0, 0);
    put(chars, "Name", 0, 20), put(chars, "City", 100, 20), put(chars, "Age", 200, 20);
    put(chars, "Ann", 0, 40), put(chars, "Rome", 100, 40), put(chars, "30", 205, 40);
    put(chars, "Bob", 0, 60), put(chars, "41", 205, 60);
    // "30" and "9" overlap the range of "Age", so all three join the column [200,215], which gives
    // the table its right edge of 215.
    put(chars, "Oslo", 100, 80), put(chars, "9", 210, 80);
    auto tables = find_stream_tables(chars);
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(texts(tables[0]), (std::vector<std::vector<std::string>>{
                                    {"Name", "City", "Age"}, {"Ann", "Rome", "30"}, {"Bob", "<>", "41"}, {"<>", "Oslo", "9"}}));
    EXPECT_DOUBLE_EQ(tables[0].bbox.top, 20);
    EXPECT_DOUBLE_EQ(tables[0].bbox.x1, 215);
}

TEST(StreamTables, FlowingTextInTwoColumnsIsNoTable) {
    std::vector<TextChar> chars;
    for (int line = 0; line < 10; ++line) {
        // Each line holds segments of five and six words, so the median of 5.5 turns down the
        // ten-line run.
        put(chars, "several words of running text", 0, line * 14);
        put(chars, "and more words in column two", 250, line * 14);
    }
    EXPECT_TRUE(find_stream_tables(chars).empty());
}

TEST(StreamTables, ExcludedBoxesAndDistantLinesSplitCandidates) {
    std::vector<TextChar> chars;
    put(chars, "a", 0, 0), put(chars, "b", 100, 0);
    put(chars, "c", 0, 200), put(chars, "d", 100, 200);  // far below: no second row for the first
    EXPECT_TRUE(find_stream_tables(chars).empty());
    put(chars, "e", 0, 215), put(chars, "f", 100, 215);
    EXPECT_EQ(find_stream_tables(chars).size(), 1u);
    EXPECT_TRUE(find_stream_tables(chars, {Box{0, 190, 300, 300}}).empty());
    for (TextChar& c : chars) c.upright = false;  // text of a rotated page
    EXPECT_TRUE(find_stream_tables(chars).empty());
}

TEST(StreamTables, WordLinesSplitAtSpacesAndGaps) {
    std::vector<TextChar> chars;
    put(chars, "ab cd", 0, 0);
    // A top of 1 is within the y tolerance of 0, so "ef" shares the line. Its left edge at 40 is
    // more than 3 past the end of "cd" at 25, so it is a word of its own.
    put(chars, "ef", 40, 1);
    auto lines = word_lines(chars);
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].size(), 3u);
    EXPECT_EQ(lines[0][1].text, "cd");
    EXPECT_EQ(lines[0][2].text, "ef");
}
