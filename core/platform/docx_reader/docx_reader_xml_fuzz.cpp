// libFuzzer entry point for the XML side: the input is packed, uncompressed, as the main document
// part and as its styles, header and footnotes parts, so mutations reach the XML walks instead of
// dying in the zip layer; the package then goes the DOCX loaders' whole road.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "loader/docx/docx_loaders_fuzz.h"
#include "utils/fuzz_support.h"

namespace {

void put16(std::string& s, uint32_t v) {
    s.push_back(char(v & 0xff));
    s.push_back(char((v >> 8) & 0xff));
}
void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xffff);
    put16(s, v >> 16);
}

// A zip archive of stored entries.
std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& files) {
    std::string out, central;
    for (const auto& [name, data] : files) {
        uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
        uint32_t offset = uint32_t(out.size());
        put32(out, 0x04034b50);
        put16(out, 20), put16(out, 0), put16(out, 0), put16(out, 0), put16(out, 0);
        put32(out, crc), put32(out, uint32_t(data.size())), put32(out, uint32_t(data.size()));
        put16(out, uint16_t(name.size())), put16(out, 0);
        out += name;
        out += data;
        put32(central, 0x02014b50);
        put16(central, 20), put16(central, 20), put16(central, 0), put16(central, 0), put16(central, 0),
            put16(central, 0);
        put32(central, crc), put32(central, uint32_t(data.size())), put32(central, uint32_t(data.size()));
        put16(central, uint16_t(name.size())), put16(central, 0), put16(central, 0), put16(central, 0),
            put16(central, 0);
        put32(central, 0), put32(central, offset);
        central += name;
    }
    uint32_t cd_offset = uint32_t(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0), put16(out, 0), put16(out, uint16_t(files.size())), put16(out, uint16_t(files.size()));
    put32(out, uint32_t(central.size())), put32(out, cd_offset), put16(out, 0);
    return out;
}

const char* kRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
    "officeDocument\" Target=\"word/document.xml\"/></Relationships>";

const char* kDocRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://x/styles\" Target=\"styles.xml\"/>"
    "<Relationship Id=\"rId2\" Type=\"http://x/footnotes\" Target=\"footnotes.xml\"/>"
    "<Relationship Id=\"rId3\" Type=\"http://x/header\" Target=\"header1.xml\"/>"
    "<Relationship Id=\"rId4\" Type=\"http://x/image\" Target=\"media/image1.png\"/>"
    "<Relationship Id=\"rId5\" Type=\"http://x/hyperlink\" Target=\"http://e/&quot;\" TargetMode=\"External\"/>"
    "</Relationships>";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return orvant::fuzz::run([&] {
        std::string xml(reinterpret_cast<const char*>(data), size);
        std::string zip = stored_zip({{"_rels/.rels", kRels},
                                      {"word/_rels/document.xml.rels", kDocRels},
                                      {"word/document.xml", xml},
                                      {"word/styles.xml", xml},
                                      {"word/footnotes.xml", xml},
                                      {"word/header1.xml", xml},
                                      {"word/media/image1.png", "png"}});
        orvant::loader::docx::fuzz::load_both(zip, {});
    });
}
