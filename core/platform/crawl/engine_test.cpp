#include "platform/crawl/engine.h"

#include <gtest/gtest.h>

#include <string>

namespace orvant::crawl {
namespace {

TEST(CrawlFingerprintSet, TellsSeenFromNewAcrossGrowth) {
    FingerprintSet set;
    auto fp = [](int i) { return Engine::fingerprint("GET", "http://a.example/" + std::to_string(i), ""); };
    for (int i = 0; i < 300000; ++i) ASSERT_TRUE(set.insert(fp(i))) << i;
    for (int i = 0; i < 300000; i += 7) ASSERT_FALSE(set.insert(fp(i))) << i;
    EXPECT_EQ(set.size(), 300000u);
    // the one key that looks like an empty slot is a key like any other
    const std::string zero(20, '\0');
    EXPECT_TRUE(set.insert(zero));
    EXPECT_FALSE(set.insert(zero));
}

}  // namespace
}  // namespace orvant::crawl
