/*
 * Checks FlatText against strings written the plain way: `indented` puts the spaces in after each
 * line feed at once, so every operation on a FlatText can be compared with the same operation on
 * an ordinary string. Two fixed cases pin the order rules: an indent reaches only text added
 * before it, and joined texts keep their own widths. A seeded random run then mixes every
 * operation over three texts and compares text, `is("\n")` and `empty()` after each step.
 */
#include "loader/html/flat/html_flat_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "host/host_rules.h"

namespace orvant::loader::html::flat {
namespace {

// The text written level by level: the spaces put in after each line feed at once.
std::string indented(std::string_view s, size_t width) {
    // For "a\nb" and width 2 this gives "a\n  b"; a trailing line feed gets its spaces too, so
    // "x\n" with width 1 gives "x\n ".
    std::string out;
    for (char ch : s) {
        out += ch;
        if (ch == '\n') out.append(width, ' ');
    }
    return out;
}

TEST(FlatText, IndentsLinesAddedBeforeItOnly) {
    FlatText t("a\nb");
    t.indent(2);
    t.append("\nc\n");
    t.indent(3);
    t.prepend("- ");
    // "b" follows 5 spaces (2 from the first indent, then 3), while "c" and the final line feed
    // follow only 3, since "\nc\n" came after the first indent; the prepended "- " holds no line
    // feed.
    EXPECT_EQ(t.str(), "- a\n     b\n   c\n   ");
    // rstrip drops the final line feed with its three spaces; lstrip then finds nothing to drop,
    // as the text starts with "- ".
    t.rstrip();
    t.lstrip();
    EXPECT_EQ(t.str(), "- a\n     b\n   c");
}

TEST(FlatText, JoinedTextsKeepTheirOwnIndentation) {
    FlatText many;
    // Piece i indents its line feed by i spaces, so the expected text shows whether each piece
    // kept its own width after the join.
    for (int i = 0; i < 5; ++i) many.append(std::string(100, 'x') + "\n", size_t(i));
    FlatText few("y\n");
    // This indent comes before the join, so only the line feed of "y\n" gets a space; the joined
    // pieces keep widths 0 to 4.
    few.indent(1);
    few.append(std::move(many));  // the text with more pieces takes the other in front of its own
    EXPECT_TRUE(many.empty());
    std::string want = "y\n ";
    for (int i = 0; i < 5; ++i) want += std::string(100, 'x') + "\n" + std::string(size_t(i), ' ');
    EXPECT_EQ(few.str(), want);
}

// Every operation on a few texts at random, beside the same operations on written strings.
TEST(FlatText, WritesWhatALevelByLevelTextWould) {
    // Plain and non-ASCII white space, line feeds alone and in runs, an empty part and long runs,
    // so strips and indents meet the same edges in both texts.
    const std::vector<std::string> parts = {"x", " ", "\n", "\t", "\u00a0", "\u3000", "ab\ncd", "\n\n", "",
                                            "- ", "caf\u00e9", std::string(90, 'w') + "\n" + std::string(90, 'z'),
                                            " \n ", std::string(70, ' ')};
    // A fixed seed makes a failing round repeat exactly; the message names its round and step.
    std::mt19937 rng(7);
    auto pick = [&](size_t n) { return size_t(rng() % n); };
    for (int round = 0; round < 300; ++round) {
        std::vector<FlatText> texts(3);
        std::vector<std::string> want(3);
        for (int step = 0; step < 60; ++step) {
            const size_t i = pick(3);
            FlatText& t = texts[i];
            std::string& w = want[i];
            const std::string& s = parts[pick(parts.size())];
            switch (pick(7)) {
                case 0: {
                    size_t width = pick(4);
                    t.append(s, width);
                    w += indented(s, width);
                    break;
                }
                case 1:
                    t.prepend(s);
                    // A prepended text gets none of the earlier indents, so the model string just
                    // takes `s` in front.
                    w = s + w;
                    break;
                case 2: {
                    size_t width = pick(5);
                    t.indent(width);
                    // An indent reaches every line feed already written, so the model is rewritten
                    // whole.
                    w = indented(w, width);
                    break;
                }
                case 3: {
                    // `j` is always one of the two other texts, so a text is never joined to
                    // itself.
                    size_t j = (i + 1 + pick(2)) % 3;
                    t.append(std::move(texts[j]));
                    w += want[j];
                    // The moved-from text is reset, with its model cleared, so both sides go on
                    // from empty.
                    texts[j] = FlatText();
                    want[j].clear();
                    break;
                }
                case 4:
                    t.rstrip();
                    w = std::string(host::rstrip(w));
                    break;
                case 5:
                    t.lstrip();
                    w = std::string(host::lstrip(w));
                    break;
                default: {
                    // The copy is changed after it is made; the check below the switch then shows
                    // its changes did not reach `t`.
                    FlatText copy = t;  // a copy goes its own way
                    copy.indent(1);
                    copy.append("tail");
                    EXPECT_EQ(copy.str(), indented(w, 1) + "tail");
                }
            }
            ASSERT_EQ(t.str(), w) << "round " << round << " step " << step;
            ASSERT_EQ(t.is("\n"), w == "\n");
            ASSERT_EQ(t.empty(), w.empty());
        }
    }
}

}  // namespace
}  // namespace orvant::loader::html::flat
