// libFuzzer entry point: bytes as the characters of one page (and boxes of ruled tables to leave
// out) through the stream-table finder. It must end without a crash, in time that grows with the
// characters, and give every row of a table as many slots as the table has columns.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/pdf_tables/stream_tables.h"
#include "utils/fuzz_support.h"

using namespace orvant::pdf_tables;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return orvant::fuzz::run([&] {
        std::vector<TextChar> chars;
        std::vector<Box> exclude;
        size_t i = 0;
        auto byte = [&] { return i < size ? data[i++] : uint8_t(0); };
        static const char* letters[] = {"a", "b", " ", "7", "\xe2\x80\x83", "Q", ".", "x"};
        while (i + 4 <= size && chars.size() < 6000) {
            uint8_t kind = byte();
            double x = double(byte()) * 3, y = double(byte()) * 2 + (kind & 3);
            double w = 1 + byte() % 12;
            if (kind == 0xff && exclude.size() < 8) {
                exclude.push_back({x, y, x + w * 20, y + w * 10});
                continue;
            }
            chars.push_back({letters[kind % 8], x, y, x + w, y + 10, (kind & 0x40) == 0});
        }
        for (const StreamTable& t : find_stream_tables(chars, exclude)) {
            if (t.rows.empty()) std::abort();
            for (const auto& row : t.rows)
                if (row.size() != t.rows[0].size()) std::abort();
        }
    });
}
