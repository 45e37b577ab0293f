#include "platform/crawl/fingerprint_set.h"
#include "platform/crawl/engine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace orvant::crawl {
namespace {

namespace fs = std::filesystem;

std::string fp(int i) { return Engine::fingerprint("GET", "http://a.example/" + std::to_string(i), ""); }

TEST(CrawlFingerprintSet, TellsSeenFromNewInMemory) {
    FingerprintSet set;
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
    const fs::path parent = fs::temp_directory_path() / ("fingerprint_set_test_" + std::to_string(::getpid()));
    fs::create_directories(parent);
    {
        FingerprintSet set(parent.string(), 1000);
        for (int i = 0; i < 25000; ++i) ASSERT_TRUE(set.insert(fp(i))) << i;
        EXPECT_GE(set.runs(), 20u);
        for (int i = 0; i < 25000; i += 3) {
            ASSERT_TRUE(set.contains(fp(i))) << i;
            ASSERT_FALSE(set.insert(fp(i))) << i;
        }
        for (int i = 25000; i < 35000; ++i) ASSERT_FALSE(set.contains(fp(i))) << i;
        EXPECT_EQ(set.size(), 25000u);
        EXPECT_FALSE(fs::is_empty(parent));
    }
    EXPECT_TRUE(fs::is_empty(parent));  // its runs and their folder go with it
    fs::remove_all(parent);
}

}  // namespace
}  // namespace orvant::crawl
