// libFuzzer entry point: any bytes through the page model (open, then every page up to eight,
// with image encoding). Errors must come out as exceptions, never as
// crashes or leaks.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/pdf/page_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        auto doc = orvant::pdf::Document::from_bytes(std::string(reinterpret_cast<const char*>(data), size));
        int n = doc.page_count();
        orvant::pdf::PageOptions options;
        options.image_data = true;
        for (int i = 0; i < n && i < 8; ++i) {
            try {
                orvant::pdf::Page page = doc.page(i, options);
                (void)page;
            } catch (const orvant::pdf::Error&) {
            }
        }
    } catch (const orvant::pdf::Error&) {
    } catch (const std::out_of_range&) {
    }
    return 0;
}
