// libFuzzer entry point: HTML pages through the link extractor as the crawl's link extractor calls
// it (resolution, escaping, filters, the page's character set, the bounds with their counts), one
// byte picking the character set and the options. Every link and link text must be UTF-8 that
// the host can take, each text within its bound.
#include "host/host_rules.h"
#include "platform/crawl/links.h"
#include "platform/crawl/url.h"
#include "utils/fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    return orvant::fuzz::run([&] {
        static constexpr const char* encodings[] = {"utf-8", "", "cp1252", "shift_jis", "utf-16", "koi8-r", "gb18030", "x-bad"};
        const uint8_t pick = data[0];
        std::string_view html(reinterpret_cast<const char*>(data) + 1, size - 1);
        orvant::crawl::LinkOptions options;
        options.unique = pick & 0x08;
        options.strip = pick & 0x10;
        if (pick & 0x20) {
            options.tags = {"a", "area", "link", "img"};
            options.attrs = {"href", "src"};
        }
        if (pick & 0x40) options.use_default_deny = false, options.deny_extensions = {"html"};
        orvant::crawl::LinkStats stats;
        auto links = orvant::crawl::extract_links(html, "http://site.example/dir/page.html", encodings[pick & 7], options, &stats);
        for (const auto& l : links) {
            if (!orvant::host::is_valid_utf8(l.url) || !orvant::host::is_valid_utf8(l.text)) std::abort();
            if (l.text.size() > orvant::crawl::kMaxLinkTextBytes) std::abort();
            orvant::crawl::canonicalize_url(l.url);
        }
        orvant::crawl::response_kind("", "http://h/x", html);
        orvant::crawl::meta_charset(html);
    });
}
