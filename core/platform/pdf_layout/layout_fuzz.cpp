// libFuzzer entry point: bytes as one page of characters (position, size, letter, some far out or
// huge) through the layout analysis with the settings the bytes pick. It must end without a
// crash, in time and memory that grow with the characters, and give every text box one reading
// position, each position once.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/pdf_layout/layout.h"
#include "utils/fuzz_support.h"

namespace {

struct Reader {
    const uint8_t* p;
    size_t n;
    bool more(size_t k) const { return n >= k; }
    uint8_t byte() { return n ? (--n, *p++) : 0; }
    // A coordinate: mostly on the page, now and then enormous, negative or non-finite.
    double coord() {
        uint8_t kind = byte();
        double v = double(int16_t(uint16_t(byte()) << 8 | byte())) / 8.0;
        switch (kind % 16) {
            case 0: return v * 1e6;
            case 1: return v * 1e30;
            case 2: return kind & 16 ? HUGE_VAL : -HUGE_VAL;
            default: return v;
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return orvant::fuzz::run([&] {
        Reader r{data, size};
        orvant::pdf::Page page;
        double w = 1 + r.byte() * 8.0, h = 1 + r.byte() * 8.0;
        if (r.byte() % 8 == 0) w *= 1e5, h *= 1e5;
        page.media_box = {0, 0, w, h};
        page.bound = page.media_box;
        orvant::pdf_layout::LAParams params;
        uint8_t flow = r.byte();
        if (flow % 5 == 0) params.boxes_flow.reset();
        else params.boxes_flow = (double(flow) - 128) / 128;
        static const char* letters[] = {"a", "b", " ", "x", ".", "\xc2\xa0", "1", "W"};
        while (r.more(8) && page.chars.size() < 4000) {
            orvant::pdf::Char c;
            double x = r.coord(), y = r.coord();
            double cw = r.byte() / 4.0, ch = r.byte() / 4.0;
            if (r.n && (r.p[0] & 0xc0) == 0xc0) cw *= 1e4, ch *= 1e4;
            const char* letter = letters[r.byte() % 8];
            c.miner_box = {x, y, x + cw, y + ch};
            page.add_char(c, letter);
        }
        orvant::pdf_layout::PageLayout layout = orvant::pdf_layout::analyze(page, params);
        for (size_t i = 0; i < layout.boxes.size(); ++i)
            if (layout.boxes[i].index != int(i)) std::abort();
        for (const auto& b : layout.boxes) (void)layout.box_text(b);
    });
}
