/*
 * Tests the table page cache with real files in a temporary directory: what a walk keeps within
 * its share of bytes, that changed or too fresh files are never kept, and least-recently-used
 * eviction across many files.
 */
#include "platform/pdf_tables/table_page_cache.h"
#include "utils/test_temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

using namespace orvant::pdf_tables;

namespace {

// A file whose last change has settled when the recorder stamps it.
class SettledFile {
public:
    explicit SettledFile(bool wait = true) : path_(dir_.file("file")) {
        std::ofstream(path_) << "content";
        // A caller that passes false must wait on its own, as the eviction test does once for all
        // of its files.
        if (wait) usleep(200000);
    }
    const std::string& path() const { return path_; }

private:
    orvant::test_support::TempDir dir_{"table_page_cache_test"};
    std::string path_;
};

TablePage page_of(int number, size_t chars) {
    TablePage t;
    t.number = number;
    t.chars.assign(chars, TextChar{"x", 0, 0, 1, 1, true});
    return t;
}

}  // namespace

TEST(TablePageCache, KeepsWhatAWholeWalkRecordedAndItsPagesWithinTheBound) {
    clear_table_page_cache();
    SettledFile f;
    // The chars of each page add up to a sixteenth of the limit in TextChar bytes, so half the
    // limit runs out long before page 39.
    const size_t per_page = table_page_cache_limit() / 16 / sizeof(TextChar);
    TablePagesRecorder rec(f.path());
    rec.add(0, 0, std::nullopt);
    rec.add(1, kStrictCandidate, page_of(1, 10));
    // Page 2 is never handed over (it could not be read).
    for (int i = 3; i < 40; ++i) rec.add(i, kAnyCandidate, page_of(i, per_page));
    rec.finish(40);
    auto got = cached_table_pages(f.path());
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(got->flags.size(), 40u);
    EXPECT_EQ(got->flags[0], 0);
    EXPECT_EQ(got->flags[1], kStrictCandidate);
    EXPECT_EQ(got->flags[2], kUnreadPage);
    EXPECT_NE(got->find(1), nullptr);
    EXPECT_EQ(got->find(0), nullptr);
    // Past its share of the bound a file keeps the flags of its pages but not the pages.
    EXPECT_EQ(got->flags[39], kAnyCandidate);
    EXPECT_EQ(got->find(39), nullptr);
    EXPECT_LE(table_page_cache_bytes(), table_page_cache_limit());
}

TEST(TablePageCache, NothingIsKeptOfAFileChangedDuringTheWalkOrTooFresh) {
    clear_table_page_cache();
    {
        SettledFile f;
        TablePagesRecorder rec(f.path());
        rec.add(0, kStrictCandidate, page_of(0, 1));
        // Appending during the walk changes the file's identity, so finish stores nothing.
        std::ofstream(f.path(), std::ios::app) << "more";
        rec.finish(1);
        EXPECT_EQ(cached_table_pages(f.path()), nullptr);
    }
    {
        SettledFile f;
        std::ofstream(f.path(), std::ios::app) << "more";  // changed a moment ago
        // The file is too fresh when it is stamped, so the recorder gathers nothing.
        TablePagesRecorder rec(f.path());
        rec.add(0, kStrictCandidate, page_of(0, 1));
        rec.finish(1);
        EXPECT_EQ(cached_table_pages(f.path()), nullptr);
    }
    EXPECT_EQ(table_page_cache_bytes(), 0u);
}

TEST(TablePageCache, HoldsAFewFilesTheLeastRecentlyUsedGoFirst) {
    clear_table_page_cache();
    std::vector<std::unique_ptr<SettledFile>> files;
    // These files are made without waiting, and the single pause after them lets all forty settle
    // at once.
    for (int k = 0; k < 40; ++k) files.push_back(std::make_unique<SettledFile>(false));
    usleep(200000);
    for (auto& f : files) {
        TablePagesRecorder rec(f->path());
        rec.add(0, kStrictCandidate, page_of(0, 1000));
        rec.finish(1);
        // The first file stays in use.
        EXPECT_NE(cached_table_pages(files[0]->path()), nullptr);
    }
    EXPECT_NE(cached_table_pages(files.back()->path()), nullptr);
    // Forty files exceed the cap of sixteen. files[1], never looked up again, is evicted, while
    // files[0] is refreshed after each store.
    EXPECT_EQ(cached_table_pages(files[1]->path()), nullptr);
    EXPECT_LE(table_page_cache_bytes(), table_page_cache_limit());
}
