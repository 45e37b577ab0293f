/*
 * Tests when a stamp is trusted, feeding read_after_settled hand-made stamps, and that file_stamp
 * of a real temporary file changes after a same-size rewrite whose modification time is put back.
 */
#include "utils/file_identity.h"
#include "utils/test_temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

using orvant::utils::file_stamp;
using orvant::utils::FileStamp;
using orvant::utils::read_after_settled;

namespace {

constexpr int64_t ms = 1'000'000;

std::string temp_file(const orvant::test_support::TempDir& dir, const std::string& text) {
    const std::string path = dir.file("file");
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

}  // namespace

TEST(FileIdentity, ReadsAreTrustedOnlyATickAfterTheLastChange) {
    struct Case {
        const char* what;
        int64_t mtime, ctime, settle, read_from;
        bool trusted;
    };
    // The later of the two times counts, and a gap of exactly settle_ns is trusted: 1050 - 1000 =
    // 50 ms passes, 1049 - 1000 = 49 ms does not, and a modification time after the read gives a
    // negative gap.
    const Case cases[] = {
        {"long settled", 1000 * ms, 1000 * ms, 50 * ms, 5000 * ms, true},
        {"exactly a tick after", 1000 * ms, 1000 * ms, 50 * ms, 1050 * ms, true},
        {"within the tick", 1000 * ms, 1000 * ms, 50 * ms, 1049 * ms, false},
        {"change time is the later one", 0, 1000 * ms, 50 * ms, 1010 * ms, false},
        {"modification time set ahead", 9000 * ms, 1000 * ms, 50 * ms, 5000 * ms, false},
        {"times not to be trusted", 0, 0, -1, 5000 * ms, false},
    };
    for (const Case& c : cases) {
        FileStamp s;
        s.identity.mtime_ns = c.mtime;
        s.identity.ctime_ns = c.ctime;
        s.settle_ns = c.settle;
        EXPECT_EQ(read_after_settled(s, c.read_from), c.trusted) << c.what;
    }
}

TEST(FileIdentity, ChangesWithTheContentAndOnlyRegularFilesHaveOne) {
    const orvant::test_support::TempDir dir("file_identity_test");
    std::string path = temp_file(dir, "first");
    auto a = file_stamp(path);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->identity.size, 5);
    EXPECT_EQ(file_stamp(path)->identity, a->identity);
    EXPECT_GE(a->settle_ns, 0);  // the temporary folder is on a local file system here
    // Same size, times put back: the change time still moves.
    usleep(20000);
    // The sleep before this write puts it past a coarse clock tick, so the change time it sets
    // differs from the first one.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "other";
    const int64_t m = a->identity.mtime_ns;
    // The access time is left as is (UTIME_OMIT) and the modification time is set back to the
    // first stamp's.
    struct timespec times[2] = {{0, UTIME_OMIT}, {m / 1'000'000'000, m % 1'000'000'000}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    auto b = file_stamp(path);
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->identity.mtime_ns, a->identity.mtime_ns);
    EXPECT_FALSE(b->identity == a->identity);
    std::remove(path.c_str());

    // Once the file is removed there is no stamp, nor for the folder, which is not a regular file.
    EXPECT_FALSE(file_stamp(path).has_value());
    EXPECT_FALSE(file_stamp(dir.str()).has_value());
}
