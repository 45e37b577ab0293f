/*
 * Tests the text loader against small temporary files: line-end translation and ASCII flags,
 * decode errors with their line and span, missing files, and metadata sharing between records.
 */
#include "loader/txt/txt_loader.h"

#include <gtest/gtest.h>

#include <fstream>

#include "utils/file_utils.h"
#include "utils/test_temp_dir.h"

namespace orvant::loader::txt {
namespace {

using test_support::TempDir;

std::string write_temp(const TempDir& dir, const std::string& name, const std::string& bytes) {
    std::string path = dir.file(name);
    // Written in binary mode so that CR bytes reach the file unchanged.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

TEST(TxtLoader, TranslatesLineEnds) {
    TempDir dir("txt_loader_test");
    // Four line ends: CR LF, a lone CR, LF, and a final lone CR after non-ASCII bytes.
    TextLines lines = read_text_lines(write_temp(dir, "orvant_txt_a.txt", "a\r\nb\rc\n\xc3\xa9\r"));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines.line(0), "a\n");
    EXPECT_EQ(lines.line(1), "b\n");
    EXPECT_EQ(lines.line(2), "c\n");
    EXPECT_EQ(lines.line(3), "\xc3\xa9\n");
    EXPECT_TRUE(lines.ascii[2]);
    EXPECT_FALSE(lines.ascii[3]);
    EXPECT_EQ(read_text_lines(write_temp(dir, "orvant_txt_b.txt", "")).size(), 0u);
}

TEST(TxtLoader, RefusesBadUtf8AndMissingFiles) {
    TempDir dir("txt_loader_test");
    try {
        // The first line "ok\n" ends at offset 3, so the error line holds "x" and the two bytes
        // after it, with start 1 and end 3.
        read_text_lines(write_temp(dir, "orvant_txt_c.txt", "ok\r\nx\xe2\x82"));
        FAIL();
    } catch (const Utf8DecodeError& e) {
        EXPECT_EQ(e.line(), "x\xe2\x82");
        EXPECT_EQ(e.start(), 1u);
        EXPECT_EQ(e.end(), 3u);
    }
    EXPECT_THROW(read_text_lines("/nonexistent/x.txt"), utils::FileError);
}

TEST(TxtLoader, RecordsShareMetadataValues) {
    TempDir dir("txt_loader_test");
    const model::Metadata md = model::declared_metadata("a.txt", "txt", "2024-01-01 00:00:00");
    model::Records records = load_records(write_temp(dir, "orvant_txt_d.txt", "x\ny"), md);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].text, "y");
    EXPECT_EQ(records[1].structure, "uncategorized");
    EXPECT_EQ(records[0].metadata, md);
    // Both records hold metadata that shares the same entries rather than separate copies.
    EXPECT_TRUE(records[0].metadata.shares_with(records[1].metadata));
}

}  // namespace
}  // namespace orvant::loader::txt
