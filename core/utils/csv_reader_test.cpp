/*
 * Checks read_csv against the host reader's rules: quoting, line breaks, empty lines, the
 * code-point field limit and a budget of fields shared by calls.
 */
#include "utils/csv_reader.h"

#include <gtest/gtest.h>

using orvant::utils::CsvError;
using orvant::utils::CsvRow;
using orvant::utils::read_csv;

TEST(CsvReader, QuotesLineBreaksAndEmptyLines) {
    struct Case {
        const char* text;
        std::vector<CsvRow> rows;
    } cases[] = {
        {"a,\"b,c\"\r\n", {{"a", "b,c"}}},
        {"\"x\r\ny\",z", {{"x\ny", "z"}}},
        {"1\n\n2", {{"1"}, {}, {"2"}}},
        {"\"q\"\"q\"", {{"q\"q"}}},
        {"\"ab\"cd,e", {{"abcd", "e"}}},
        {"\"open\n", {{"open\n"}}},
        {"a,", {{"a", ""}}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_csv(c.text), c.rows) << c.text;
}

TEST(CsvReader, FieldLimitCountsCodePoints) {
    // The limit counts code points, not bytes: this field has more bytes than the limit of 2 yet
    // passes.
    EXPECT_EQ(read_csv("\xc3\xa9\xc3\xa9", 2), (std::vector<CsvRow>{{"\xc3\xa9\xc3\xa9"}}));
    EXPECT_THROW(read_csv("\xc3\xa9\xc3\xa9\xc3\xa9", 2), CsvError);
}

// Of the budget of 5, "a,b\n\n" spends 3 (two fields and one empty row), so the 3 fields of
// "x,y,z" exceed the 2 left.
TEST(CsvReader, FieldBudgetIsSharedAndKept) {
    size_t budget = 5;
    EXPECT_EQ(read_csv("a,b\n\n", orvant::utils::kCsvFieldLimit, budget).size(), 2u);  // two fields, one empty row
    EXPECT_EQ(budget, 2u);
    EXPECT_THROW(read_csv("x,y,z", orvant::utils::kCsvFieldLimit, budget), std::length_error);
}
