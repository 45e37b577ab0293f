/*
 * Tests the metadata key registry. The spelled names must be unique, must never equal a record or
 * declared-field name, and must follow the naming pattern. Fixed ids must round-trip through name,
 * intern and find. Unknown names must be interned only when intern is called, and only once.
 * Threads interning the same names at the same time must get matching ids.
 */
#include "model/metadata_keys.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace orvant::keys {
namespace {

TEST(MetadataKeys, EveryKeyIsSpelledOnceAndNeverShadowsADeclaredField) {
    std::set<std::string_view> seen;
    for (auto k : registry) {
        EXPECT_FALSE(k.empty());
        EXPECT_TRUE(seen.insert(k).second) << "spelled twice: " << k;
        for (auto declared : {source, source_type, loaded_datetime, text, structure, metadata})
            EXPECT_NE(k, declared);
    }
    // 52 is the registry's length: 46 plain keys plus the six heading context keys. Adding a key
    // means raising this count.
    EXPECT_EQ(seen.size(), 52u);
}

TEST(MetadataKeys, NamesAreLowerCaseWithUnderscoresOrHeadingLevels) {
    for (auto k : registry) {
        // A heading context key is 9 characters: "heading " followed by one digit from 1 to 6. Its
        // space is why it is exempt from the lower-case-and-underscore rule.
        bool heading = k.substr(0, 8) == "heading " && k.size() == 9 && k[8] >= '1' && k[8] <= '6';
        if (heading) continue;
        for (char c : k) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '_') << k;
    }
}

}  // namespace
}  // namespace orvant::keys

namespace orvant::keys {
namespace {

TEST(MetadataKeyIds, FixedIdsNameTheirKeysAndInterningFindsThem) {
    for (KeyId k = 0; k < fixed_count; ++k) {
        EXPECT_EQ(intern(name(k)), k);
        EXPECT_EQ(find(name(k)), k);
    }
    EXPECT_EQ(name(id(page_number)), page_number);
    EXPECT_EQ(name(source_id), source);
    EXPECT_TRUE(is_declared(loaded_datetime_id));
    EXPECT_FALSE(is_declared(id(coordinates)));
}

TEST(MetadataKeyIds, UnknownNamesAreInternedOnceAndOnlyWhenAsked) {
    const std::string fresh = "a key no stage knows \xc3\xa9";
    // find must not intern, so the name is still unknown at this point.
    EXPECT_FALSE(find(fresh).has_value());
    const KeyId k = intern(fresh);
    EXPECT_GE(k, fixed_count);
    EXPECT_EQ(intern(fresh), k);
    EXPECT_EQ(find(fresh), k);
    EXPECT_EQ(name(k), fresh);
    EXPECT_NE(intern(fresh + "!"), k);
    // KeyId(-1) wraps to the largest uint32, which is past every assigned id, so name throws.
    EXPECT_THROW(name(KeyId(-1)), std::out_of_range);
}

TEST(MetadataKeyIds, ConcurrentInterningGivesEveryThreadTheSameIds) {
    constexpr int kThreads = 8, kNames = 500;
    std::vector<std::vector<KeyId>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Because 7 and 500 share no factor, (i * 7 + t) % kNames visits each of the 500 names
            // once per thread, in a different order for each thread. For example, thread 1 asks
            // for names 1, 8, 15 first.
            for (int i = 0; i < kNames; ++i) got[t].push_back(intern("concurrent " + std::to_string((i * 7 + t) % kNames)));
        });
    for (auto& th : threads) th.join();
    // Every id a thread received must map back to the name it asked for. So two threads that
    // interned the same name got the same id.
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kNames; ++i) EXPECT_EQ(name(got[t][i]), "concurrent " + std::to_string((i * 7 + t) % kNames));
}

}  // namespace
}  // namespace orvant::keys
