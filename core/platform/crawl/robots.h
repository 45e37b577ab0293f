// robots.txt: user-agent groups, Allow/Disallow rules with "*" and "$", the longest match wins
// (Allow on a tie), and the Sitemap lines. Input is untrusted: only the first kMaxBytes are read
// and at most kMaxRules rules kept.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvant::crawl {

class RobotsTxt {
public:
    static constexpr size_t kMaxBytes = 512 * 1024;
    static constexpr size_t kMaxRules = 20000;
    static constexpr size_t kMaxSitemaps = 10000;

    static RobotsTxt parse(std::string_view text);

    // Whether `user_agent` may fetch `url` (an absolute URL or a path with its query).
    bool allowed(std::string_view user_agent, std::string_view url) const;

    // The Sitemap lines' values, as written (white space stripped), in order.
    const std::vector<std::string>& sitemaps() const { return sitemaps_; }

private:
    struct Rule {
        bool allow;
        std::string pattern;
    };
    struct Group {
        std::vector<std::string> agents;  // lower case
        std::vector<Rule> rules;
    };
    std::vector<Group> groups_;
    std::vector<std::string> sitemaps_;
};

// The sitemap URLs that a robots.txt text names, resolved against `base_url`.
std::vector<std::string> sitemap_urls_from_robots(std::string_view text, std::string_view base_url);

// Matches a robots path pattern ("*" any run, a final "$" anchors the end) against a path.
bool robots_pattern_matches(std::string_view pattern, std::string_view path);

}  // namespace orvant::crawl
