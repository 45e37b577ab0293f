/*
 * Exercises the core table merge on records built from JSON, not on host Element objects. The
 * helper builds each record from a shared base, sets its page, and sets its box and extra keys
 * only when asked, so tests can drop a box or page to provoke faults. Every test hands
 * merge_records_by_coordinates owned lists and a threshold of 1, so an earlier record counts as
 * inside a table only when wholly inside its box. The last test checks holds_text alone, which
 * decides whether a table takes any place.
 */
#include "loader/pdf/pdf_loader_utils.h"

#include <gtest/gtest.h>

#include "utils/json.h"

using namespace orvant;
using namespace orvant::loader::pdf;

namespace {

// The three declared fields shared by every test record; no test reads them.
const model::Metadata kPageBase = model::declared_metadata("a.pdf", "pdf", "2026-01-01 00:00:00");

// A record on `page` with the box `box` (JSON) and the extra keys of `extra` (a JSON object).
model::Record record(std::string text, std::string_view structure, int64_t page, const char* box,
                     const char* extra = "{}") {
    model::Record r{std::move(text), std::string(structure), kPageBase};
    // page_number is set before the extra keys, so an extra object can still override it.
    r.metadata.set(keys::id(keys::page_number), Value(page));
    // A null box leaves coordinates unset; the merge then reads an empty list and throws
    // std::out_of_range.
    if (box) r.metadata.set(keys::id(keys::coordinates), json::loads(box));
    const Value keys = json::loads(extra);
    for (const auto& [k, v] : keys.as_dict()) r.metadata.set(std::string_view(k.as_str()), v);
    return r;
}

// [left 0, right 100, bottom 100, top 0]: x and y from 0 to 100 on the given page, text "T".
model::Record table(int64_t page = 1) { return record("T", structure::table, page, "[0, 100, 100, 0]"); }

std::vector<std::string> record_texts(const model::Records& records) {
    std::vector<std::string> out;
    for (const model::Record& r : records) out.push_back(r.text);
    return out;
}

}  // namespace

// "above" spans y from -20 to 0 and only touches the table's top edge, so it stays; "in" and "in
// too" lie wholly inside and are absorbed, with T in the place of "in"; the image is inside but
// not uncategorized, so it stays after T; the page 2 record shares a box but not a page.
TEST(MergeRecords, TableTakesThePlaceOfTheTextInsideIt) {
    model::Records earlier;
    earlier.push_back(record("above", structure::uncategorized_text, 1, "[0, 10, 0, -20]"));
    earlier.push_back(record("in", structure::uncategorized_text, 1, "[10, 20, 20, 10]"));
    earlier.push_back(record("image", structure::image, 1, "[10, 20, 40, 30]"));
    earlier.push_back(record("in too", structure::uncategorized_text, 1, "[10, 20, 60, 50]"));
    earlier.push_back(record("same box, page 2", structure::uncategorized_text, 2, "[10, 20, 20, 10]"));
    model::Records news;
    news.push_back(table());
    model::Records out = merge_records_by_coordinates(std::move(news), std::move(earlier), Value(1));
    EXPECT_EQ(record_texts(out), (std::vector<std::string>{"above", "T", "image", "same box, page 2"}));
}

// The duplicates' style by text length in characters (not bytes), first seen among equals; links
// gathered in the duplicates' order; values that are none do not count.
TEST(MergeRecords, TableCarriesThePrevailingStyleAndEveryLink) {
    // Each row: extras and texts of two absorbed records, then the family and links the table
    // should end with.
    struct Case {
        const char* first_extra;
        const char* second_extra;
        const char* first_text;
        const char* second_text;
        const char* family;  // JSON, "null": the table gets none
        const char* links;   // JSON, "null": the table gets none
    } cases[] = {
        {R"({"font_family": "A"})", R"({"font_family": "B"})", "\xc3\xa9\xc3\xa9\xc3\xa9", "abcd", "\"B\"", "null"},
        {R"({"font_family": "A"})", R"({"font_family": "B"})", "abcd", "abcd", "\"A\"", "null"},
        {R"({"font_family": null})", R"({"font_family": "B"})", "abcdefgh", "a", "\"B\"", "null"},
        {R"({"links": [{"u": 1}]})", R"({"links": [{"u": 2}, {"u": 3}]})", "a", "b", "null", R"([{"u": 1}, {"u": 2}, {"u": 3}])"},
        {R"({"links": []})", "{}", "a", "b", "null", "null"},
    };
    for (const Case& c : cases) {
        model::Records earlier;
        earlier.push_back(record(c.first_text, structure::uncategorized_text, 1, "[10, 20, 20, 10]", c.first_extra));
        earlier.push_back(record(c.second_text, structure::uncategorized_text, 1, "[10, 20, 40, 30]", c.second_extra));
        model::Records news;
        news.push_back(table());
        model::Records out = merge_records_by_coordinates(std::move(news), std::move(earlier), Value(1));
        // Both earlier records lie inside the table, so only the table remains.
        ASSERT_EQ(out.size(), 1u) << c.family;
        const Value* family = out[0].meta(keys::id(keys::font_family));
        const Value* links = out[0].meta(keys::id(keys::links));
        EXPECT_EQ(family ? *family : Value(), json::loads(c.family)) << c.first_extra;
        EXPECT_EQ(links ? *links : Value(), json::loads(c.links)) << c.first_extra;
    }
}

// The merge must not write the earlier records: the kept one stays partial with origin 0, while
// the table, a new record, has no origin.
TEST(MergeRecords, EarlierRecordsKeepTheirOrigin) {
    model::Records earlier;
    earlier.push_back(record("kept", structure::uncategorized_text, 1, "[200, 210, 20, 10]"));
    earlier.push_back(record("absorbed", structure::uncategorized_text, 1, "[10, 20, 20, 10]"));
    earlier[0].metadata.set_partial(0);  // read in part: any write throws
    earlier[1].metadata.set_partial(1);
    model::Records news;
    news.push_back(table());
    model::Records out = merge_records_by_coordinates(std::move(news), std::move(earlier), Value(1));
    ASSERT_EQ(record_texts(out), (std::vector<std::string>{"kept", "T"}));
    EXPECT_TRUE(out[0].metadata.partial());
    EXPECT_EQ(out[0].metadata.origin(), 0u);
    EXPECT_EQ(out[1].metadata.origin(), model::Metadata::no_origin);
}

// A missing page_number throws even with no new records, since the earlier records are grouped by
// page first; links that are a string throw NotANumber; a record without a box throws
// std::out_of_range.
TEST(MergeRecords, FaultsOfTheEarlierRecords) {
    model::Records no_page;
    no_page.push_back(record("x", structure::uncategorized_text, 1, "[10, 20, 20, 10]"));
    no_page[0].metadata.erase(keys::id(keys::page_number));
    EXPECT_THROW(merge_records_by_coordinates({}, std::move(no_page), Value(1)), std::out_of_range);

    model::Records text_links;
    text_links.push_back(record("x", structure::uncategorized_text, 1, "[10, 20, 20, 10]", R"({"links": "u"})"));
    model::Records news;
    news.push_back(table());
    EXPECT_THROW(merge_records_by_coordinates(std::move(news), std::move(text_links), Value(1)), NotANumber);

    model::Records no_box;
    no_box.push_back(record("x", structure::uncategorized_text, 1, nullptr));
    model::Records one;
    one.push_back(table());
    EXPECT_THROW(merge_records_by_coordinates(std::move(one), std::move(no_box), Value(1)), std::out_of_range);
}

// A table that holds no text took no words: the text records in its box keep their places (or go
// to a later table that holds them), it carries none of their style, and it is left out.
TEST(MergeRecords, TableWithoutTextTakesNoPlace) {
    // Each case lists its tables (all with the same box on page 1) and the expected texts; "in"
    // carries font size 9, so any table that absorbs it must carry 9.
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> tables;  // text, raw_table extra (JSON)
        std::vector<std::string> expected;
    } cases[] = {
        {"no rows", {{"", R"({"raw_table": []})"}}, {"above", "in", "in too", "page 2"}},
        {"blank cells", {{"|  |", R"({"raw_table": [[" ", null], ["\t", ""]]})"}}, {"above", "in", "in too", "page 2"}},
        {"blank text, no rows", {{" \n", "{}"}}, {"above", "in", "in too", "page 2"}},
        {"a cell with text", {{"| x |", R"({"raw_table": [["", "x"]]})"}}, {"above", "| x |", "page 2"}},
        {"a cell that is a number", {{"| 0 |", R"({"raw_table": [[0]]})"}}, {"above", "| 0 |", "page 2"}},
        {"text, no rows", {{"T", "{}"}}, {"above", "T", "page 2"}},
        {"empty, then one with text",
         {{"", R"({"raw_table": []})"}, {"| x |", R"({"raw_table": [["x"]]})"}},
         {"above", "| x |", "page 2"}},
    };
    for (const Case& c : cases) {
        model::Records earlier;
        earlier.push_back(record("above", structure::uncategorized_text, 1, "[0, 10, 0, -20]"));
        earlier.push_back(record("in", structure::uncategorized_text, 1, "[10, 20, 20, 10]", R"({"font_size": 9})"));
        earlier.push_back(record("in too", structure::uncategorized_text, 1, "[10, 20, 60, 50]"));
        earlier.push_back(record("page 2", structure::uncategorized_text, 2, "[10, 20, 20, 10]"));
        model::Records news;
        // Tables without text are left out, so a later table with text still absorbs "in" and "in
        // too".
        for (const auto& [text, extra] : c.tables)
            news.push_back(record(text, structure::table, 1, "[0, 100, 100, 0]", extra));
        model::Records out = merge_records_by_coordinates(std::move(news), std::move(earlier), Value(1));
        EXPECT_EQ(record_texts(out), c.expected) << c.name;
        for (const model::Record& r : out)
            if (r.is(structure::table)) EXPECT_EQ(*r.meta(keys::id(keys::font_size)), Value(9)) << c.name;
    }
}

// When rows are given the text is not read: blank rows give false even beside "| a |". A null row,
// an empty row and a null cell all count as blank; a TextGrid is read cell by cell like a list of
// rows.
TEST(MergeRecords, HoldsText) {
    const Value blank = json::loads(R"([[" ", null], [], null])");
    const Value cell = json::loads(R"([[" ", "a"]])");
    EXPECT_FALSE(holds_text(&blank, "| a |"));
    EXPECT_TRUE(holds_text(&cell, ""));
    EXPECT_FALSE(holds_text(nullptr, " \t\n"));
    EXPECT_TRUE(holds_text(nullptr, "a"));
    const Value grid(TextGrid{{" ", ""}, {"b"}});
    EXPECT_TRUE(holds_text(&grid, ""));
    const Value blank_grid(TextGrid{{" ", ""}});
    EXPECT_FALSE(holds_text(&blank_grid, "x"));
}
