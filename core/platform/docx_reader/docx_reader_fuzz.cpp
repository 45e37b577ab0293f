// libFuzzer entry point: any bytes as a DOCX package, through both DOCX loaders' reading and element
// building and the table loader's matching. Bad input must end in a refusal, never in a crash, a
// hang or an unbounded allocation.
#include <cstddef>
#include <cstdint>

#include "loader/docx/docx_loaders_fuzz.h"
#include "utils/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return orvant::fuzz::run([&] {
        orvant::docx::ReadOptions options;
        options.max_part_size = 8u << 20;
        options.max_total_size = 32u << 20;
        orvant::loader::docx::fuzz::load_both(std::string_view(reinterpret_cast<const char*>(data), size), options);
    });
}
