// libFuzzer entry point for the XLSX loader's road: the workbook read sheet by sheet into the cell
// strings and the table text the loader gives. Bad input must end in a refusal, never in a crash,
// a hang or an unbounded allocation; every sheet gives rows of one width.
//
// An input starting with "PK" is a whole workbook file. Any other input is the XML of a workbook's
// parts, separated by NUL bytes: the sheet, then the shared strings, then the styles; the fuzzer
// packs them with a fixed content-types part, workbook and relationships, so mutations reach the
// XML readers instead of dying in the zip layer.
#include <unistd.h>
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "loader/xlsx/openpyxl_loader.h"
#include "platform/xlsx_reader/xlsx_reader.h"
#include "utils/fuzz_support.h"

namespace {

const char* kTypes =
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Override PartName=\"/xl/workbook.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
    "<Override PartName=\"/xl/sharedStrings.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/></Types>";
const char* kWorkbook =
    "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
    "<sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
const char* kRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
    "Target=\"worksheets/sheet1.xml\"/>"
    "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
    "Target=\"styles.xml\"/></Relationships>";

bool write_package(const std::string& path, const std::string& data) {
    std::vector<std::string> parts(3);
    size_t start = 0;
    for (size_t i = 0; i < parts.size() && start <= data.size(); ++i) {
        size_t end = i + 1 < parts.size() ? data.find('\0', start) : std::string::npos;
        if (end == std::string::npos) end = data.size();
        parts[i] = data.substr(start, end - start);
        start = end + 1;
    }
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) return false;
    const std::pair<const char*, const std::string*> entries[] = {
        {"xl/worksheets/sheet1.xml", &parts[0]}, {"xl/sharedStrings.xml", &parts[1]}, {"xl/styles.xml", &parts[2]}};
    std::vector<std::string> fixed = {kTypes, kWorkbook, kRels};
    const char* fixed_names[] = {"[Content_Types].xml", "xl/workbook.xml", "xl/_rels/workbook.xml.rels"};
    for (size_t i = 0; i < fixed.size(); ++i)
        zip_file_add(z, fixed_names[i], zip_source_buffer(z, fixed[i].data(), fixed[i].size(), 0), ZIP_FL_OVERWRITE);
    for (const auto& [name, text] : entries)
        if (!text->empty()) zip_file_add(z, name, zip_source_buffer(z, text->data(), text->size(), 0), ZIP_FL_OVERWRITE);
    return zip_close(z) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The reader opens files: one per process, written for every input and removed once read.
    static const std::string path = "/dev/shm/xlsx_reader_fuzz." + std::to_string(::getpid()) + ".xlsx";
    std::string input(reinterpret_cast<const char*>(data), size);
    if (input.rfind("PK", 0) == 0) {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return 0;
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else if (!write_package(path, input)) {
        return 0;
    }
    orvant::xlsx::Limits limits;
    limits.max_part_size = 8u << 20;
    limits.max_total_size = 32u << 20;
    limits.max_sheet_cells = 1u << 20;
    limits.max_merge_work = 1u << 22;
    const int rc = orvant::fuzz::run([&] {
        for (const auto& table : orvant::loader::xlsx::read_workbook_tables(path, true, limits))
            for (const auto& row : table.rows)
                if (row.size() != table.rows[0].size()) std::abort();
    });
    std::remove(path.c_str());
    return rc;
}
