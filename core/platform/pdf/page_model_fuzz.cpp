// libFuzzer entry point: any bytes through the page model (open, then every page up to eight,
// with image encoding), each page's characters also handed to the line grouping as they are read
// while the page keeps a few more of them each page (none on the first), then laid out. Errors
// must come out as the reader's refusals, never as crashes or leaks.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/pdf/page_model.h"
#include "platform/pdf_layout/layout.h"
#include "utils/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return orvant::fuzz::run([&] {
        auto doc = orvant::pdf::Document::from_bytes(std::string(reinterpret_cast<const char*>(data), size));
        int n = doc.page_count();
        orvant::pdf::PageOptions options;
        options.image_data = true;
        orvant::pdf_layout::LineGrouper lines;
        orvant::pdf_layout::PageLayout layout;
        options.chars_to = &lines;
        for (int i = 0; i < n && i < 8; ++i) {
            // A page the reader refuses leaves the others to be read.
            (void)orvant::fuzz::refusal([&] {
                options.keep_chars = size_t(i) * 16;
                lines.start(layout, {}, true);
                orvant::pdf::Page page = doc.page(i, options);
                lines.finish();
                orvant::pdf_layout::arrange(page, layout);
            });
        }
    });
}
