// libFuzzer entry point: HTML pages through the link extractor (resolution, escaping, filters).
#include "platform/crawl/links.h"
#include "platform/crawl/url.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view html(reinterpret_cast<const char*>(data), size);
    orvant::crawl::LinkOptions options;
    auto links = orvant::crawl::extract_links(html, "http://site.example/dir/page.html", "utf-8", options);
    for (const auto& l : links) orvant::crawl::canonicalize_url(l.url);
    orvant::crawl::response_kind("", "http://h/x", html);
    orvant::crawl::body_encoding("", html, true);
    return links.size() == static_cast<size_t>(-1);
}
