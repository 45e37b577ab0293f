/*
 * Tests the file helpers on a temporary folder: path joining, folder creation with parents and
 * errno reports, writes that empty the file, reads, newline translation and CSV text.
 */
#include "utils/file_utils.h"
#include "utils/test_temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

using namespace orvant;

namespace {
bool is_dir(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

TEST(FileUtils, FullPathFollowsThePosixJoin) {
    EXPECT_EQ(utils::create_full_path("out", "page", "json"), "out/page.json");
    EXPECT_EQ(utils::create_full_path("out/", "page", "json"), "out/page.json");
    EXPECT_EQ(utils::create_full_path("", "page", "json"), "page.json");
    // An absolute file name drops the folder.
    EXPECT_EQ(utils::create_full_path("out", "/abs/page", "json"), "/abs/page.json");
    EXPECT_EQ(utils::create_full_path("out", "page", ""), "out/page.");
}

TEST(FileUtils, CreateFolderMakesParentsAndReportsErrno) {
    test_support::TempDir dir("file_utils_test");
    const std::string root = dir.str();
    // A trailing slash still creates every level down to c.
    utils::create_folder(root + "/a/b/c/");
    EXPECT_TRUE(is_dir(root + "/a/b/c"));
    utils::write_text_file(root + "/f", "x");
    utils::create_folder(root + "/f");  // something exists: nothing to do
    try {
        // With a regular file as parent, mkdir fails with ENOTDIR, reported with the full path
        // asked for.
        utils::create_folder(root + "/f/sub");
        FAIL();
    } catch (const utils::FileError& e) {
        EXPECT_EQ(e.error, ENOTDIR);
        EXPECT_EQ(e.path, root + "/f/sub");
    }
    EXPECT_EQ(utils::read_file(root + "/f"), "x");
}

TEST(FileUtils, WriteEmptiesAndReadReturnsBytes) {
    test_support::TempDir dir("file_utils_test");
    const std::string root = dir.str();
    utils::write_text_file(root + "/t", std::string(200000, 'a'));
    // The shorter second write must leave no byte of the first, 200,000-byte text.
    utils::write_text_file(root + "/t", "short");
    EXPECT_EQ(utils::read_file(root + "/t"), "short");
    EXPECT_THROW(utils::read_file(root + "/missing"), utils::FileError);
    // A missing parent folder makes the open fail.
    EXPECT_THROW(utils::write_text_file(root + "/no/such/file", "x"), utils::FileError);
}

TEST(FileUtils, NewlinesAndCsv) {
    EXPECT_EQ(utils::translate_newlines("a\r\nb\rc\n"), "a\nb\nc\n");
    Dict a;
    a.set("text", Value("x,y"));
    a.set("n", Value(2));
    // The field holding a comma is quoted, and the header lists the keys in the order they were
    // set.
    EXPECT_EQ(utils::elements_csv(Value::list({Value(a)})), "text,n\n\"x,y\",2\n");
    // A list item that is not a mapping is refused.
    EXPECT_THROW(utils::elements_csv(Value::list({Value(1)})), std::invalid_argument);
}
