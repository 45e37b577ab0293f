/*
 * Tests the recursive character text splitter through split_text and split_spans. It covers
 * expected pieces for fixed inputs, invariants checked over a generated text (size, overlap,
 * stripping, order), code-point counting on multi-byte UTF-8, table-driven small cases and the
 * constructor's argument checks. Each test builds its own splitter, so no state is shared between
 * tests.
 */
#include "platform/text_splitter/recursive_character_text_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using orvant::text_splitter::RecursiveCharacterTextSplitter;
using orvant::text_splitter::Span;
using Pieces = std::vector<std::string>;

namespace {

// Listed from coarsest to finest and ending with the empty separator, so any part can be cut down
// to single code points.
const std::vector<std::string> kMarkedTextSeparators = {"\n#", "\n\n", "\n", ". ", "! ", "? ", ", ", " ", ""};

size_t code_points(const std::string& s) {
    size_t n = 0;
    // Counts the bytes that are not 10xxxxxx continuation bytes, one per code point of valid
    // UTF-8, independently of the splitter's own counting.
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

}  // namespace

// Expected pieces taken from the JavaScript splitter of the same family on the same input.
TEST(TextSplitter, DefaultSeparatorsWithSmallPieces) {
    // Empty separators mean the defaults. Trace: " splittingggg" keeps its space separator and is
    // 13 code points, so it is cut into code points. merge emits the first 10, " splitting",
    // stripped to "splitting", then keeps only the last g (overlap 1), which joins the remaining
    // three as "gggg".
    RecursiveCharacterTextSplitter splitter({}, 10, 1);
    std::string text =
        "Hi.\n\nI'm Harrison.\n\nHow? Are? You?\nOkay then f f f f.\nThis is a weird text to write, "
        "but gotta test the splittingggg some how.\n\nBye!\n\n-H.";
    Pieces expected = {"Hi.",      "I'm",   "Harrison.", "How? Are?", "You?",      "Okay then",
                       "f f f f.", "This is a", "weird", "text to",   "write,",    "but gotta",
                       "test the", "splitting", "gggg",  "some how.", "Bye!",      "-H."};
    EXPECT_EQ(splitter.split_text(text), expected);
}

TEST(TextSplitter, SeparatorStaysAtStartOfFollowingPiece) {
    RecursiveCharacterTextSplitter splitter(kMarkedTextSeparators, 20, 8);
    std::string text =
        "# Title\n## Section one\nFirst sentence here. Second one! Third? Yes, indeed, words and "
        "words.\n\nAnother paragraph, short.\n\n";
    Pieces expected = {"# Title",        "## Section one", "First sentence here", ". Second one",
                       "! Third",        "? Yes, indeed",  ", words and words.",  "Another paragraph",
                       ", short."};
    EXPECT_EQ(splitter.split_text(text), expected);
}

TEST(TextSplitter, PiecesAreSubstringsWithinSizeAndOverlap) {
    std::string text;
    // Every 7th sentence (i = 0, 7, 14, ...) ends a paragraph; other multiples of 3 end with "! ",
    // since the %7 test comes first.
    for (int i = 0; i < 200; ++i)
        text += "Sentence number " + std::to_string(i) + (i % 7 == 0 ? ".\n\n" : i % 3 == 0 ? "! " : ". ");
    RecursiveCharacterTextSplitter splitter(kMarkedTextSeparators, 120, 60);
    auto spans = splitter.split_spans(text);
    ASSERT_GT(spans.size(), 10u);
    size_t previous_begin = 0;
    for (size_t i = 0; i < spans.size(); ++i) {
        const Span& s = spans[i];
        std::string piece = text.substr(s.begin, s.end - s.begin);
        EXPECT_LE(code_points(piece), 120u);
        EXPECT_FALSE(piece.empty());
        EXPECT_NE(piece.front(), ' ');
        EXPECT_NE(piece.back(), '\n');
        if (i > 0) {
            EXPECT_GT(s.begin, previous_begin);
            // overlap: the piece starts at most 60 code points before the previous one ends
            if (s.begin < spans[i - 1].end) {
                EXPECT_LE(code_points(text.substr(s.begin, spans[i - 1].end - s.begin)), 60u);
            }
        }
        previous_begin = s.begin;
    }
    EXPECT_EQ(spans.front().begin, 0u);
}

TEST(TextSplitter, LengthsCountCodePoints) {
    // words of 6 code points (10 and 18 bytes): the first fits, the second is not below the size
    // and is cut between code points
    std::string text = "\xC3\xA9t\xC3\xA9\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";
    // The second word's part starts with its space, so it is 7 code points. Cut between code
    // points and merged to 6, its first piece is the space and five code points, stripped of the
    // space, and the last code point stands alone.
    RecursiveCharacterTextSplitter splitter({}, 6, 0);
    Pieces expected = {"\xC3\xA9t\xC3\xA9\xC3\xA9t\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE6\x97\xA5\xE6\x9C\xAC",
                       "\xE8\xAA\x9E"};
    EXPECT_EQ(splitter.split_text(text), expected);
    // the empty separator cuts between code points, never inside one
    RecursiveCharacterTextSplitter by_char({""}, 2, 0);
    Pieces chars = {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE8\xAA\x9E"};
    EXPECT_EQ(by_char.split_text("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"), chars);
}

struct SplitCase {
    const char* name;
    std::vector<std::string> separators;
    long long size;
    long long overlap;
    std::string text;
    Pieces expected;
};

class TextSplitterCases : public ::testing::TestWithParam<SplitCase> {};

TEST_P(TextSplitterCases, Split) {
    const SplitCase& c = GetParam();
    RecursiveCharacterTextSplitter splitter(c.separators, c.size, c.overlap);
    EXPECT_EQ(splitter.split_text(c.text), c.expected);
}

// Case names become the test names. Trace of overlap_repeats_parts: the parts are aa (2), then
// \nbb, \ncc, \ndd and \nee (3 each). At 8 the next part overflows, so "aa\nbb\ncc" is emitted and
// aa and \nbb are dropped to leave 3, within 4. The same steps give "cc\ndd" and then "dd\nee".
INSTANTIATE_TEST_SUITE_P(
    Cases, TextSplitterCases,
    ::testing::Values(
        SplitCase{"empty", {}, 10, 0, "", {}},
        SplitCase{"blank", {}, 10, 0, " \n\n \t ", {}},
        SplitCase{"fits_whole_and_is_stripped", {}, 20, 5, "  short text \n", {"short text"}},
        // a single separator cannot shorten an over-long line: it stays one piece
        SplitCase{"long_line_kept_alone", {"\n"}, 4, 0, "ab\nlonger line\ncd", {"ab", "longer line", "cd"}},
        SplitCase{"no_separator_occurs", {"<tr>"}, 3, 0, "abcdef", {"abcdef"}},
        SplitCase{"separator_kept_at_start", {"<tr>"}, 12, 0, "<table><tr>a</tr><tr>b</tr>",
                  {"<table>", "<tr>a</tr>", "<tr>b</tr>"}},
        // lines joined up to the size; the overlap repeats whole lines
        SplitCase{"overlap_repeats_parts", {"\n"}, 8, 4, "aa\nbb\ncc\ndd\nee", {"aa\nbb\ncc", "cc\ndd", "dd\nee"}},
        // non-overlapping, left-to-right occurrences
        SplitCase{"triple_newline", {"\n\n", ""}, 3, 0, "ab\n\n\ncd", {"ab", "cd"}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

TEST(TextSplitter, RejectsUnusableSizes) {
    EXPECT_THROW(RecursiveCharacterTextSplitter({}, 0, 0), std::invalid_argument);
    EXPECT_THROW(RecursiveCharacterTextSplitter({}, 10, -1), std::invalid_argument);
    try {
        RecursiveCharacterTextSplitter({}, 10, 11);
        FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Got a larger chunk overlap (11) than chunk size (10), should be smaller.");
    }
    // An overlap equal to the size is the largest one accepted.
    EXPECT_NO_THROW(RecursiveCharacterTextSplitter({}, 10, 10));
}
