/*
 * Table-driven tests of parse_triplets over answer shapes: JSON objects, arrays buried in prose, a
 * single bare triple, a limit, rejected items, tuple lines and answers with nothing usable.
 * Further tests check that an oversized answer throws TripletError, that deep bracket nesting
 * yields nothing, and that the prompt carries the text, the limit and the type lists.
 */
#include "platform/graph/triplets.h"

#include <gtest/gtest.h>

namespace orvant::graph {
namespace {

struct Case {
    const char* name;
    std::string answer;
    int max;
    std::vector<std::string> expected;  // "head|head_type|relation|tail|tail_type"
};

// Produces the same "|"-separated form as Case::expected, so a mismatch prints every field.
std::string joined(const Triplet& t) {
    return t.head + "|" + t.head_type + "|" + t.relation + "|" + t.tail + "|" + t.tail_type;
}

TEST(Triplets, AnswersOfManyShapes) {
    std::string long_name(kMaxNameBytes + 1, 'x');
    // In the skipped-items case only the last item survives. The missing tail, the empty relation,
    // the numbers, the blank head, the over-long tail and the bare string all fail, while "  A "
    // trims to A.
    std::vector<Case> cases = {
        {"json objects", R"([{"head": "Ada", "head_type": "person", "relation": "wrote", "tail": "Notes"}])", 0,
         {"Ada|person|wrote|Notes|entity"}},
        {"talk around the array", "Here you go:\n```json\n[[\"A\", \"r\", \"B\"]]\n```\nDone.", 0,
         {"A|entity|r|B|entity"}},
        {"one bare triple", R"(["A", "r", "B"])", 0, {"A|entity|r|B|entity"}},
        {"limit", R"([["A","r","B"],["C","r","D"],["E","r","F"]])", 2, {"A|entity|r|B|entity", "C|entity|r|D|entity"}},
        {"items that do not fit are skipped",
         R"([{"head": "A", "relation": "r"}, ["A", "", "B"], [1, 2, 3], {"head": " ", "relation": "r", "tail": "B"},
             ["A", "r", ")" + long_name + R"("], "text", ["  A ", "r", "B"]])",
         0, {"A|entity|r|B|entity"}},
        {"tuple lines", "(Ada, wrote, Notes)\n(bad, line)\n('Bob', \"likes\", Tea)\n(a, b, c, d)", 0,
         {"Ada|entity|wrote|Notes|entity", "Bob|entity|likes|Tea|entity"}},
        {"nothing", "I found no triplets.", 0, {}},
        {"unclosed", "[{\"head\": \"A\"", 0, {}},
        {"empty", "", 0, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        // Each case is labelled with its name so a failure shows which shape broke.
        for (const Triplet& t : parse_triplets(c.answer, c.max)) got.push_back(joined(t));
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(Triplets, RefusesOversizedAnswersAndDeepNesting) {
    // One byte over the limit must throw, even though the content is only spaces.
    EXPECT_THROW(parse_triplets(std::string(kMaxAnswerBytes + 1, ' '), 0), TripletError);
    // Whether the JSON reader throws on this depth or parses a one-item list whose item is not a
    // triplet, the result is empty; the tuple reader then finds no "(".
    std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_TRUE(parse_triplets(deep, 0).empty());
}

TEST(Triplets, PromptCarriesTextLimitAndTypes) {
    std::string p = triplet_prompt("Ada wrote Notes.", 7, {"PERSON", "WORK"}, {"WROTE"});
    EXPECT_NE(p.find("Ada wrote Notes."), std::string::npos);
    // Looks for the limit digit, which appears only in the "at most" sentence.
    EXPECT_NE(p.find("7"), std::string::npos);
    EXPECT_NE(p.find("PERSON, WORK"), std::string::npos);
    EXPECT_NE(p.find("WROTE"), std::string::npos);
    // A zero limit must leave the limit sentence out.
    EXPECT_EQ(triplet_prompt("t", 0, {}, {}).find("at most"), std::string::npos);
}

}  // namespace
}  // namespace orvant::graph
