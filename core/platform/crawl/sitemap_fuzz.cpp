// libFuzzer entry point: sitemap documents (plain and gzipped) through the streamed reader.
#include "platform/crawl/sitemap.h"
#include "utils/fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return orvant::fuzz::run([&] {
        std::string body(reinterpret_cast<const char*>(data), size);
        if (orvant::crawl::is_gzipped(body)) body = orvant::crawl::gunzip(body, 1 << 20);
        orvant::crawl::SitemapReader reader(std::move(body));
        orvant::crawl::SitemapEntry entry;
        while (reader.next(entry)) {
        }
    });
}
