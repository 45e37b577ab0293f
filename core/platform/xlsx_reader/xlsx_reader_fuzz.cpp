// libFuzzer entry point: any bytes as an XLSX workbook. Bad input must end in XlsxError, never in
// a crash, a hang or an unbounded allocation; every sheet read gives rows of its stated width.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/xlsx_reader/xlsx_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The reader opens files: one per process, rewritten for every input.
    static const std::string path = "/dev/shm/xlsx_reader_fuzz." + std::to_string(::getpid()) + ".xlsx";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    orvant::xlsx::Limits limits;
    limits.max_part_size = 8u << 20;
    limits.max_total_size = 32u << 20;
    limits.max_sheet_cells = 1u << 20;
    limits.max_merge_work = 1u << 22;
    try {
        auto wb = orvant::xlsx::Workbook::open(path, limits);
        for (size_t i = 0; i < wb.sheet_count(); ++i) {
            orvant::xlsx::Sheet sheet = wb.sheet(i);
            std::string text;
            sheet.for_each_row([&](uint32_t, const std::vector<orvant::xlsx::CellValue>& cells) {
                if (cells.size() != sheet.column_count()) std::abort();
                for (const auto& c : cells) sheet.append_text(text, c);
                text.clear();
            });
        }
    } catch (const orvant::xlsx::XlsxError&) {
    }
    return 0;
}
