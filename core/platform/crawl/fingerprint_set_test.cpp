/*
 * Exercises FingerprintSet: in memory under its bound, spilled to runs on disk past a small bound,
 * with its folder made again, across a fork, and when a write fails. Disk-backed tests use a
 * temporary folder, and check it stays empty because runs live in an unnamed file. The fork tests
 * report failures through distinct exit codes, since a child must not run the test framework's
 * assertions.
 */
#include "platform/crawl/fingerprint_set.h"
#include "platform/crawl/engine.h"
#include "utils/file_utils.h"
#include "utils/test_temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace orvant::crawl {
namespace {

namespace fs = std::filesystem;

// Each i gives a different URL and so a different fingerprint.
std::string fp(int i) { return Engine::fingerprint("GET", "http://a.example/" + std::to_string(i), ""); }

TEST(CrawlFingerprintSet, TellsSeenFromNewInMemory) {
    FingerprintSet set;
    // 300,000 keys stay below the default bound of 1 << 20, so no run is written even without a
    // folder.
    for (int i = 0; i < 300000; ++i) ASSERT_TRUE(set.insert(fp(i))) << i;
    for (int i = 0; i < 300000; i += 7) ASSERT_FALSE(set.insert(fp(i))) << i;
    EXPECT_EQ(set.size(), 300000u);
    EXPECT_EQ(set.runs(), 0u);
    // the one key that looks like an empty slot is a key like any other
    const std::string zero(20, '\0');
    EXPECT_FALSE(set.contains(zero));
    EXPECT_TRUE(set.insert(zero));
    EXPECT_FALSE(set.insert(zero));
}

TEST(CrawlFingerprintSet, KeysPastItsMemoryGoToRunsOnDiskAndAreStillFound) {
    const test_support::TempDir dir("fingerprint_set_test");
    const fs::path& parent = dir.path();
    {
        FingerprintSet set(parent.string(), 1000);
        // With a bound of 1000, spills happen at inserts 1001, 2001, and so on up to 24001. That
        // makes 24 runs, with 1000 keys left in the table.
        for (int i = 0; i < 25000; ++i) ASSERT_TRUE(set.insert(fp(i))) << i;
        EXPECT_GE(set.runs(), 20u);
        for (int i = 0; i < 25000; i += 3) {
            ASSERT_TRUE(set.contains(fp(i))) << i;
            ASSERT_FALSE(set.insert(fp(i))) << i;
        }
        // These keys were never added, so any Bloom filter match must be settled by reading the
        // run's block.
        for (int i = 25000; i < 35000; ++i) ASSERT_FALSE(set.contains(fp(i))) << i;
        EXPECT_EQ(set.size(), 25000u);
        EXPECT_TRUE(fs::is_empty(parent));  // the runs are in a file no name reaches
    }
    EXPECT_TRUE(fs::is_empty(parent));
}

TEST(CrawlFingerprintSet, MakesItsMissingFolderAgainWhenToldAndNotesIt) {
    const test_support::TempDir dir("fingerprint_set_test");
    const fs::path a = dir.path() / "a", b = a / "b";
    std::vector<MadeFolder> made;
    FingerprintSet set(b.string(), 1000, &made);
    // 5000 keys make four runs, all in one file. The missing folders a and b are made once, when
    // that file is first opened.
    for (int i = 0; i < 5000; ++i) ASSERT_TRUE(set.insert(fp(i))) << i;
    EXPECT_GE(set.runs(), 2u);
    for (int i = 0; i < 5000; i += 3) ASSERT_TRUE(set.contains(fp(i))) << i;
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0].path, a.string());
    EXPECT_EQ(made[1].path, b.string());
    struct stat st;
    ASSERT_EQ(::lstat(b.c_str(), &st), 0);
    // The noted inode is the one b has now, so the record identifies the folder that was made.
    EXPECT_EQ(made[1].ino, uint64_t(st.st_ino));
    EXPECT_TRUE(fs::is_empty(b));
}

TEST(CrawlFingerprintSet, AForkedChildAndItsParentSpillWithoutMixingTheirRuns) {
    // Both spill after the fork, the parent first: each still finds all its own keys.
    const test_support::TempDir dir("fingerprint_set_test");
    const fs::path& parent = dir.path();
    FingerprintSet set(parent.string(), 1000);
    // The set has 5000 keys, in four runs and the table, before the fork. The child shares the
    // parent's file of runs.
    for (int i = 0; i < 5000; ++i) ASSERT_TRUE(set.insert(fp(i)));
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child's next spill sees a new process id and opens a file of its own.
        for (int i = 100000; i < 105000; ++i) set.insert(fp(i));
        char c;
        // Blocks until the parent has written its own runs, so the child reads the shared file
        // after the parent has appended to it.
        if (::read(go[0], &c, 1) != 1) ::_exit(10);  // the parent has spilled too
        for (int i = 0; i < 5000; ++i)
            if (!set.contains(fp(i))) ::_exit(1);
        for (int i = 100000; i < 105000; ++i)
            if (!set.contains(fp(i))) ::_exit(2);
        for (int i = 200000; i < 205000; ++i)
            if (set.contains(fp(i))) ::_exit(3);
        ::_exit(0);
    }
    // The parent's spills go after its earlier runs in the shared file, where no run of the
    // child's points.
    for (int i = 200000; i < 205000; ++i) ASSERT_TRUE(set.insert(fp(i)));
    ASSERT_EQ(::write(go[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // 1-2: the child lost keys, 3: it found the parent's.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (int i = 0; i < 5000; ++i) ASSERT_TRUE(set.contains(fp(i))) << i;
    for (int i = 200000; i < 205000; ++i) ASSERT_TRUE(set.contains(fp(i))) << i;
    // The child's keys went into its own memory and file, so the parent never sees them.
    for (int i = 100000; i < 105000; ++i) ASSERT_FALSE(set.contains(fp(i))) << i;
    ::close(go[0]);
    ::close(go[1]);
}

TEST(CrawlFingerprintSet, AFailedRunSaysWhyAndLeavesNothingBehind) {
    // A file-size limit stands in for a full disk; set in a child, whose exit code tells.
    const test_support::TempDir dir("fingerprint_set_test");
    const fs::path& parent = dir.path();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // Each run is 16,000 bytes, so six runs make 96,000 bytes and the seventh crosses the
        // 100,000-byte limit. With SIGXFSZ ignored, the write fails with EFBIG instead of killing
        // the child.
        struct rlimit lim = {100000, 100000};
        if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(10);
        FingerprintSet set(parent.string(), 1000);
        int i = 0;
        try {
            // The failing spill comes at insert 7001, so i stops at 7000 with that key not added.
            for (; i < 100000; ++i) set.insert(fp(i));
            ::_exit(1);  // never refused
        } catch (const utils::FileError& e) {
            if (e.error != EFBIG || std::string(e.what()).find(std::strerror(EFBIG)) == std::string::npos) ::_exit(2);
        }
        for (int j = 0; j < i; j += 7)
            if (!set.contains(fp(j))) ::_exit(3);  // what it took before is still known
        if (!fs::is_empty(parent)) ::_exit(4);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // 1: never refused, 2: the cause not named, 3: keys forgotten, 4: files left in the folder.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(fs::is_empty(parent));
}

}  // namespace
}  // namespace orvant::crawl
