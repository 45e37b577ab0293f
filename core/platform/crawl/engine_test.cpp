/*
 * Checks how shown_name quotes a name for display: single quotes unless the name holds one,
 * control and non-UTF-8 bytes escaped, and a long name cut to a short prefix followed by its
 * length in characters.
 */
#include "platform/crawl/engine.h"

#include "host/host_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace orvant::crawl {
namespace {

TEST(CrawlShownName, AShortNameIsShownWholeAndEscaped) {
    EXPECT_EQ(shown_name("X-A\r\nB"), "'X-A\\r\\nB'");
    EXPECT_EQ(shown_name("it's"), "\"it's\"");
    EXPECT_EQ(shown_name(""), "''");
}

TEST(CrawlShownName, ALongNameIsCutAndItsLengthGiven) {
    // 1 << 20 is 1,048,576 letters, and the two leading control characters bring the count to
    // 1,048,578.
    const std::string name = "\r\n" + std::string(1 << 20, 'a');
    const std::string shown = shown_name(name);
    EXPECT_LT(shown.size(), 300u);
    EXPECT_EQ(shown.rfind("'\\r\\naaaa", 0), 0u);
    EXPECT_NE(shown.find("(1,048,578 characters)"), std::string::npos);
}

TEST(CrawlShownName, ALongNameIsCountedAndCutByCharacters) {
    std::string name;
    // The name is 4,000 bytes but 2,000 characters, so a count of bytes would fail.
    for (int i = 0; i < 2000; ++i) name += "\xC3\xA9";  // é, two bytes
    const std::string shown = shown_name(name);
    EXPECT_NE(shown.find("(2,000 characters)"), std::string::npos);
    EXPECT_TRUE(host::is_valid_utf8(shown));  // no character cut in two
}

TEST(CrawlShownName, ANameNotUtf8ComesOutAsUtf8) {
    EXPECT_EQ(shown_name("X-\xFF\r\n"), "'X-\\xff\\r\\n'");
}

}  // namespace
}  // namespace orvant::crawl
