/*
 * Checks the glob matcher against a table of cases and a deep star pattern, then checks the
 * parser's longest-match and tie precedence and its input size limits.
 */
#include "platform/crawl/robots.h"

#include <gtest/gtest.h>

#include <string>

namespace orvant::crawl {
namespace {

TEST(Robots, PatternMatching) {
    // In the table, "/" fails on "" because a literal character needs a path character, while "$"
    // matches "" because the anchored pattern is empty.
    struct Case {
        const char* pattern;
        const char* path;
        bool match;
    } cases[] = {
        {"/a", "/a", true},         {"/a", "/abc", true},        {"/a$", "/abc", false},     {"/a$", "/a", true},
        {"/*.pdf$", "/x/y.pdf", true}, {"/*.pdf$", "/x.pdf?q", false}, {"/*.pdf", "/x.pdf?q", true},
        {"/a*b*c", "/aXbYc", true}, {"/a*b*c", "/aXcYb", false}, {"*", "/", true},           {"/", "", false},
        {"/**", "/z", true},        {"$", "", true},
    };
    for (const auto& c : cases) EXPECT_EQ(robots_pattern_matches(c.pattern, c.path), c.match) << c.pattern << " " << c.path;
}

TEST(Robots, StarRunsDoNotBlowUp) {
    std::string pattern = "/";
    // The pattern has 2000 stars and an anchor, and the path ends in 'b', so it must fail;
    // backtracking only to the last star keeps this bounded.
    for (int i = 0; i < 2000; ++i) pattern += "*a";
    pattern += "$";
    std::string path = "/" + std::string(20000, 'a') + "b";
    EXPECT_FALSE(robots_pattern_matches(pattern, path));
}

TEST(Robots, LongestMatchWinsAndAllowWinsTies) {
    // "/tie" Allow and Disallow are both length 4, so Allow wins; "/other" matches no rule and
    // defaults to allowed.
    auto r = RobotsTxt::parse("User-agent: *\nDisallow: /shop\nAllow: /shop/open\nAllow: /tie\nDisallow: /tie\n");
    EXPECT_FALSE(r.allowed("bot", "http://h/shop/closed"));
    EXPECT_TRUE(r.allowed("bot", "http://h/shop/open/x"));
    EXPECT_TRUE(r.allowed("bot", "http://h/tie"));
    EXPECT_TRUE(r.allowed("bot", "http://h/other"));
}

TEST(Robots, InputIsBounded) {
    std::string text = "User-agent: *\n";
    // This adds 32768 lines of 14 to 19 bytes, which exceeds both kMaxBytes and kMaxRules, so
    // either limit drops "/late", while the first rule "/x0" survives.
    for (size_t i = 0; i < RobotsTxt::kMaxBytes; i += 16) text += "Disallow: /x" + std::to_string(i) + "\n";
    text += "Disallow: /late\n";
    auto r = RobotsTxt::parse(text);
    EXPECT_TRUE(r.allowed("bot", "http://h/late"));  // past the bytes read
    EXPECT_FALSE(r.allowed("bot", "http://h/x0"));
}

}  // namespace
}  // namespace orvant::crawl
