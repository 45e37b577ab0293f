// libFuzzer entry point: robots.txt texts, their rules asked about a few paths, and their sitemap
// lines resolved.
#include "platform/crawl/robots.h"
#include "utils/fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return orvant::fuzz::run([&] {
        std::string_view text(reinterpret_cast<const char*>(data), size);
        auto robots = orvant::crawl::RobotsTxt::parse(text);
        const char* paths[] = {"http://h/", "http://h/a/b.html?x=1", "http://h/%7E/*$", "/relative"};
        for (const char* p : paths) robots.allowed("fuzzbot/1.0", p);
        auto urls = orvant::crawl::sitemap_urls_from_robots(text, "http://h/dir/robots.txt");
        // The first line also serves as a pattern against the second, to reach the matcher directly.
        size_t nl = text.find('\n');
        if (nl != std::string_view::npos) orvant::crawl::robots_pattern_matches(text.substr(0, nl), text.substr(nl + 1));
        for (const auto& url : urls) (void)url;
    });
}
