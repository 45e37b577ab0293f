/*
 * Exercises the structured element chunker's free functions on small hand-built records: the
 * marked text and where each element starts in it, forward search for split pieces, heading
 * context with its prefix and moved sentence marks, reading back only the recorded marks, and id
 * and neighbour links.
 */
#include "chunker/structured_element/structured_element_chunker.h"

#include <gtest/gtest.h>

using namespace orvant;
using namespace orvant::chunker;

namespace {

Record rec(std::string text, std::string structure = "paragraph") {
    return Record{std::move(text), std::move(structure),
                  model::declared_metadata("s", "txt", "d")};
}

}  // namespace

TEST(StructuredChunker, MarkedTextAndElementOffsets) {
    Records run = {rec("T", "title"), rec("H", "heading 2"), rec("P"), rec("G", "heading")};
    std::vector<size_t> starts;
    EXPECT_EQ(marked_text(run, &starts), "# T\n### H\nP\n\n# G\n");
    // A title takes one mark and "heading 2" takes three, so H starts at 4 and P at 10. A blank
    // line stands between P and G, so G's mark starts at 13.
    EXPECT_EQ(starts, (std::vector<size_t>{0, 4, 10, 13}));
}

TEST(StructuredChunker, PiecesAreLocatedForwardFromThePreviousOne) {
    std::string text = "abc abc abc";
    auto spans = locate_pieces(text, {"abc", "abc", "abc"});
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_EQ(spans[0].begin, 0u);
    // Each search starts where the previous piece ended, so the equal pieces land at 0, 4 and 8,
    // not all at 0.
    EXPECT_EQ(spans[1].begin, 4u);
    EXPECT_EQ(spans[2].begin, 8u);
    try {
        // The first piece uses up the whole text, so the second cannot be found; the message shows
        // its newline escaped.
        locate_pieces(text, {"abc abc abc", "zz\n"});
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Chunk 'zz\\n' not found in the provided elements.");
    }
}

TEST(StructuredChunker, HeadingContextFollowsLevels) {
    Records chunks = {rec("# R\n## S\nB"), rec("M"), rec("### D\nx"), rec("## C\ny"), rec(". z")};
    // Chunk 0 holds a title mark at 0 and a level 1 mark at 4. The level 1 mark in chunk 3 drops
    // the level 2 heading D from the context that follows.
    add_heading_context(chunks, {0, 0, 0, 0, 0}, {{{0, 0}, {4, 1}}, {}, {{0, 2}}, {{0, 1}}, {}}, true);
    EXPECT_EQ(chunks[0].text, "R\nS\nB");
    EXPECT_EQ(chunks[1].text, "R\nS\n\nM");
    EXPECT_EQ(chunks[2].text, "R\nS\n\nD\nx");
    EXPECT_EQ(chunks[3].text, "R\n\nC\ny.");  // the sentence mark of the next chunk came back
    EXPECT_EQ(chunks[4].text, "R\nC\n\nz");
    EXPECT_EQ(chunks[2].metadata.at("heading 2"), Value("D"));
    EXPECT_FALSE(chunks[3].metadata.contains("heading 2"));
    EXPECT_EQ(chunks[4].metadata.at("heading 1"), Value("C"));
}

TEST(StructuredChunker, OnlyTheMarksWrittenAreReadBack) {
    struct Case {
        std::string text;
        std::vector<HeadingMark> marks;
        std::string expected;
        const char* title;  // the title context afterwards, null for none
    } cases[] = {
        {"# T\n# not a mark", {{0, 0}}, "T\n# not a mark", "T"},
        {"# not a mark\n# T", {{13, 0}}, "# not a mark\nT", "T"},
        {"# not a mark", {}, "# not a mark", nullptr},
        // a mark that is no longer there (an enricher changed the text) is left alone
        {"T", {{0, 0}}, "T", nullptr},
        {"x# T", {{1, 0}}, "x# T", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Records chunks = {rec(c.text)};
        add_heading_context(chunks, {0}, {c.marks}, false);
        EXPECT_EQ(chunks[0].text, c.expected);
        if (c.title) EXPECT_EQ(chunks[0].metadata.at("title"), Value(c.title));
        else EXPECT_FALSE(chunks[0].metadata.contains("title"));
    }
}

TEST(StructuredChunker, SentenceMarkStaysAcrossRuns) {
    Records chunks = {rec("table piece"), rec("! next")};
    // Run -1 is a table piece, so the leading "!" of the next chunk, which is in another run,
    // stays put.
    add_heading_context(chunks, {-1, 0}, {{}, {}}, false);
    EXPECT_EQ(chunks[0].text, "table piece");
    EXPECT_EQ(chunks[1].text, "! next");
}

TEST(StructuredChunker, RelationsLinkNeighbours) {
    Records chunks = {rec("a"), rec("b")};
    // Ids are the base plus a 1-based position; the end chunks get none for the missing neighbour.
    add_chunk_relations(chunks, Value("F"), "F-base");
    EXPECT_EQ(chunks[0].metadata.at("chunk_id"), Value("F-base-1"));
    EXPECT_EQ(chunks[0].metadata.at("next_chunk"), Value("F-base-2"));
    EXPECT_TRUE(chunks[0].metadata.at("previous_chunk").is_none());
    EXPECT_EQ(chunks[1].metadata.at("previous_chunk"), Value("F-base-1"));
    EXPECT_TRUE(chunks[1].metadata.at("next_chunk").is_none());
}
