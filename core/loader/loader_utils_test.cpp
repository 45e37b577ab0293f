/*
 * Tests of the loader helpers. They cover the extension guard's last-dot rule and case folding,
 * and the three-field base metadata with its time format. They also check recorded_source against
 * a real file and a real directory under ORVANT_SOURCE_DIR, the precedence of original_source, and
 * table trimming over strings and over Values.
 */
#include "loader/loader_utils.h"

#include <gtest/gtest.h>

#include <regex>

namespace orvant::loader {
namespace {

TEST(LoaderUtils, ExtensionGuardComparesLastPieceInAnyCase) {
    // Only the piece after the last dot, "Pdf", is compared, and letter case is ignored.
    EXPECT_NO_THROW(validate_file_extension("report.final.Pdf", "PDF", "PDF Miner Loader"));
    // The last dot sits inside a directory name, so the extension carries the slash and the file
    // name.
    EXPECT_EQ(file_extension("data.old/report"), "old/report");
    EXPECT_EQ(file_extension("README"), "README");
    EXPECT_EQ(file_extension("name."), "");
    try {
        validate_file_extension("scan.DOCX", "PDF", "PDF Miner Loader");
        FAIL() << "no error";
    } catch (const UnsupportedFileExtensionError& e) {
        // The error keeps the extension as written, not upper-cased.
        EXPECT_EQ(e.ext(), "DOCX");
        EXPECT_EQ(e.loader_name(), "PDF Miner Loader");
        EXPECT_STREQ(e.what(), "File extension 'DOCX' is not supported for 'PDF Miner Loader'");
    }
}

TEST(LoaderUtils, BaseMetadataHasThreeFieldsAndPlainLocalTime) {
    Dict d = create_base_element_metadata("https://example.com/a.pdf", "pdf");
    ASSERT_EQ(d.size(), 3u);
    // A URL is no existing regular file, so it is recorded whole.
    EXPECT_EQ(d.at("source").as_str(), "https://example.com/a.pdf");
    EXPECT_EQ(d.at("source_type").as_str(), "pdf");
    // Date and time to the second with a single space between them, and no zone or fraction.
    EXPECT_TRUE(std::regex_match(d.at("loaded_datetime").as_str(),
                                 std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
    EXPECT_EQ(recorded_source(ORVANT_SOURCE_DIR "/CMakeLists.txt"), "CMakeLists.txt");
    // A directory is not a regular file, so its full path is kept.
    EXPECT_EQ(recorded_source(ORVANT_SOURCE_DIR "/core"), ORVANT_SOURCE_DIR "/core");
}

TEST(LoaderUtils, OriginalSourceWinsWhenTruthy) {
    Dict opts;
    EXPECT_EQ(metadata_source(opts, "a.txt"), "a.txt");
    // An empty original_source is falsy, so the given source wins.
    opts.set("original_source", Value(""));
    EXPECT_EQ(metadata_source(opts, "a.txt"), "a.txt");
    opts.set("original_source", Value("https://x/y"));
    EXPECT_EQ(metadata_source(opts, "a.txt"), "https://x/y");
    opts.set("original_source", Value(5));
    EXPECT_THROW(metadata_source(opts, "a.txt"), std::invalid_argument);
}

TEST(LoaderUtils, TrimTableCutsBlankEndsAndPads) {
    // The non-breaking space and " \t" count as blank, so the second row is dropped, as is the
    // empty row. "x" is padded to width 3.
    Table t{{"a", "", "c", "  "}, {"\u00a0", " \t"}, {"x"}, {}};
    Table want{{"a", "", "c"}, {"x", "", ""}};
    EXPECT_EQ(trim_table_empty_cells(t), want);
    EXPECT_TRUE(trim_table_empty_cells(Table{}).empty());
    // White space inside a non-blank cell is kept.
    EXPECT_EQ(trim_table_empty_cells(Table{{" a ", "  "}}), (Table{{" a "}}));
    // U+200B is not white space, so it keeps its cell.
    EXPECT_EQ(trim_table_empty_cells(Table{{"a", "\u200b"}}), (Table{{"a", "\u200b"}}));
}

TEST(LoaderUtils, TrimTableOverValuesTestsOnlyTheTail) {
    // The scan stops at "b", so the integer cell is never tested and is copied as it is.
    Value t = Value::list({Value::list({Value(1), Value("b"), Value(" ")})});
    Value out = trim_table_empty_cells(t);
    ASSERT_EQ(out.items().size(), 1u);
    EXPECT_EQ(out.items()[0], Value::list({Value(1), Value("b")}));
    // The trailing 2 is tested and throws TableCellError, caught here as its std::invalid_argument
    // base.
    EXPECT_THROW(trim_table_empty_cells(Value::list({Value::list({Value("a"), Value(2)})})), std::invalid_argument);
}

}  // namespace
}  // namespace orvant::loader
