/*
 * Exercises SQLiteCacheStore in memory and on disk, and checks generate_cache_key's hash input for
 * a source that names no file.
 */
#include "platform/cache_store/sqlite_cache_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/cache_store/cache_key.h"
#include "utils/test_temp_dir.h"

namespace orvant::cache_store {
namespace {

TEST(SQLiteCacheStore, StoresReplacesAndExpires) {
    SQLiteCacheStore s(":memory:");
    EXPECT_FALSE(s.retrieve("k"));
    s.store("k", "[1]", std::nullopt);
    s.store("k", "[2]", std::nullopt);
    EXPECT_EQ(*s.retrieve("k"), "[2]");
    // A 50 ms ttl is read at once and then after an 80 ms sleep, by which time the entry must be
    // gone.
    s.store("t", "[3]", 0.05);
    EXPECT_EQ(*s.retrieve("t"), "[3]");
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    EXPECT_FALSE(s.retrieve("t"));
    // A negative ttl stores nothing and removes the "[2]" already under k.
    s.store("k", "[4]", -1);
    EXPECT_FALSE(s.retrieve("k"));
    s.close();
    EXPECT_THROW(s.retrieve("k"), StoreError);
}

TEST(SQLiteCacheStore, FileSurvivesReopen) {
    test_support::TempDir dir("sqlite_cache_store_test");
    std::string path = dir.file("cache.sqlite");
    {
        SQLiteCacheStore s(path);
        // The key holds a NUL byte; the block destroys the store so the file is reopened fresh
        // below.
        s.store(std::string("a\0b", 3), "{\"x\": \"\\u00e9\"}", 3600);
    }
    SQLiteCacheStore again(path);
    EXPECT_EQ(*again.retrieve(std::string("a\0b", 3)), "{\"x\": \"\\u00e9\"}");
    // A key that stops at the NUL byte is a different key.
    EXPECT_FALSE(again.retrieve("a"));
}

TEST(CacheKey, Sha256OfLengthPrefixedSource) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // With no file named "ab", the input is length, colon, source, prefix: "2:" + "ab" + "c".
    EXPECT_EQ(generate_cache_key("ab", "c"), sha256_hex("2:abc"));
    // The length prefix keeps the pairs apart: "2:abc" against "1:abc".
    EXPECT_NE(generate_cache_key("ab", "c"), generate_cache_key("a", "bc"));
}

}  // namespace
}  // namespace orvant::cache_store
