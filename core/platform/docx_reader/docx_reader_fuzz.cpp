// libFuzzer entry point: any bytes as a DOCX package. Bad input must end in DocxError, never in a
// crash, a hang or an unbounded allocation.
#include <cstddef>
#include <cstdint>

#include "platform/docx_reader/docx_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orvant::docx::ReadOptions options;
    options.max_part_size = 8u << 20;
    options.max_total_size = 32u << 20;
    try {
        orvant::docx::Document doc =
            orvant::docx::read_bytes(std::string_view(reinterpret_cast<const char*>(data), size), options);
        for (const auto& section : doc.sections)
            for (const auto& block : section.body)
                if (const auto* t = std::get_if<orvant::docx::Table>(&block)) {
                    orvant::docx::table_grid(*t, true);
                    orvant::docx::table_grid(*t, false);
                }
    } catch (const orvant::docx::DocxError&) {
    }
    return 0;
}
