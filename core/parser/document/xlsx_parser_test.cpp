/*
 * Checks the trim counts on small tables, including ragged, empty and all-empty rows, and which
 * sheet names count as default ones.
 */
#include "parser/document/xlsx_parser.h"

#include <gtest/gtest.h>

namespace orvant::parser::xlsx {
namespace {

Value rows(std::initializer_list<std::initializer_list<const char*>> rs) {
    List table;
    for (const auto& r : rs) {
        List row;
        for (const char* c : r) row.items.emplace_back(c);
        table.items.emplace_back(std::move(row));
    }
    return Value(std::move(table));
}

TEST(XlsxParserTrim, OuterEdgesOnlyAndNeverPastARowsEnd) {
    struct Case {
        Value table;
        size_t top, bottom, left, right;
    };
    // Cut only at the outer edges: an inner empty column stays (second case), an empty row blocks
    // any column cut (fourth), and a one-cell row allows only the left cut (fifth).
    const Case cases[] = {
        {rows({{"", "", ""}, {"", "a", ""}, {"", "", ""}}), 1, 1, 1, 1},
        {rows({{"", "a", "", "b"}, {"", "", "", ""}, {"", "c", "", "d"}}), 0, 0, 1, 0},
        {rows({{"", ""}, {"", ""}}), 2, 0, 0, 0},
        {rows({{"", "a"}, {}, {"", "b"}}), 0, 0, 0, 0},
        {rows({{"", "a", ""}, {""}, {"", "b", ""}}), 0, 0, 1, 0},
        {rows({}), 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const OuterTrim t = empty_outer_cells(c.table);
        EXPECT_EQ(t.top, c.top);
        EXPECT_EQ(t.bottom, c.bottom);
        EXPECT_EQ(t.left, c.left);
        EXPECT_EQ(t.right, c.right);
    }
}

TEST(XlsxParserSheetName, DefaultNamesAreSheetAndDecimalDigits) {
    // Default names: "Sheet" and digits, optionally with one final line feed.
    for (const char* name : {"Sheet1", "Sheet12", "Sheet1\n", "Sheet\xd9\xa3", "Sheet\xef\xbc\x92"})
        EXPECT_TRUE(is_default_sheet_name(name)) << name;
    // A lower-case prefix, a space, trailing characters, two line feeds, no digits or another
    // prefix all fail.
    for (const char* name : {"Sheet", "sheet1", "Sheet 1", "Sheet1 ", "Sheet1a", "Sheet1\n\n", "Sheet\xc2\xb2", "Hoja1"})
        EXPECT_FALSE(is_default_sheet_name(name)) << name;
}

}  // namespace
}  // namespace orvant::parser::xlsx
