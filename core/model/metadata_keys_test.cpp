#include "model/metadata_keys.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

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
    EXPECT_EQ(seen.size(), 51u);
}

TEST(MetadataKeys, NamesAreLowerCaseWithUnderscoresOrHeadingLevels) {
    for (auto k : registry) {
        bool heading = k.substr(0, 8) == "heading " && k.size() == 9 && k[8] >= '1' && k[8] <= '6';
        if (heading) continue;
        for (char c : k) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '_') << k;
    }
}

}  // namespace
}  // namespace orvant::keys
