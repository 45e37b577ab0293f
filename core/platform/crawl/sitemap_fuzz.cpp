// libFuzzer entry point: sitemap documents (plain and gzipped) through the streamed reader.
#include "platform/crawl/sitemap.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string body(reinterpret_cast<const char*>(data), size);
    if (orvant::crawl::is_gzipped(body)) {
        try {
            body = orvant::crawl::gunzip(body, 1 << 20);
        } catch (const std::exception&) {
            return 0;
        }
    }
    orvant::crawl::SitemapReader reader(std::move(body));
    orvant::crawl::SitemapEntry entry;
    size_t n = 0;
    while (reader.next(entry)) n += entry.fields.size() + entry.alternate.size();
    return n == static_cast<size_t>(-1);
}
