// libFuzzer entry point: page bodies and character set declarations through the page decoder, and
// the decoded text through the page file's JSON. The text must be valid UTF-8 whatever the bytes
// and the declaration, and must come back unchanged from the ASCII-only JSON it is written as.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "downloader/html/page_text.h"
#include "host/host_rules.h"
#include "utils/fuzz_support.h"
#include "utils/json.h"

namespace {

// Declarations that real pages carry, stateful and multi-byte ones among them.
constexpr const char* kCharsets[] = {
    "utf-8", "UTF8", "iso-8859-1", "latin-1", "windows-1252", "cp1251", "koi8-r", "utf-16", "utf-16-le",
    "UTF-16BE", "utf-32", "utf-7", "shift_jis", "euc-jp", "iso-2022-jp", "gb18030", "gbk", "big5",
    "euc-kr", "iso-2022-kr", "x-nonsense", "unicode-1-1-utf-8", "ucs-2", "tis-620", "macintosh", "",
};

void check_page(std::string_view body, std::string_view declared) {
    std::string text = orvant::downloader::decode_declared(body, declared);
    if (!orvant::host::is_valid_utf8(text)) std::abort();
    std::string via_header = orvant::downloader::decode_page(body, "text/html; charset=" + std::string(declared));
    if (!orvant::host::is_valid_utf8(via_header)) std::abort();

    orvant::Dict metadata;
    metadata.set("source", orvant::Value("http://site.example/page"));
    metadata.set("source_type", orvant::Value("html"));
    orvant::Dict page;
    page.set("element_metadata", orvant::Value(metadata));
    page.set("content", orvant::Value(text));
    std::string json = orvant::json::dumps(orvant::Value(page), 4);
    for (unsigned char c : json)
        if (c >= 0x80) std::abort();
    orvant::Value back = orvant::json::loads(json);
    if (back.as_dict().at("content").as_str() != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    return orvant::fuzz::run([&] {
        std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
        const unsigned char selector = data[0];
        std::string declared;
        if (selector & 0x80) {
            declared = kCharsets[(selector & 0x7F) % (sizeof kCharsets / sizeof kCharsets[0])];
        } else {
            // A declaration of up to 31 bytes taken from the input itself.
            size_t n = std::min<size_t>(selector & 0x1F, input.size());
            declared.assign(input.substr(0, n));
            input.remove_prefix(n);
        }
        check_page(input, declared);
        // No declaration: the byte-order mark and the page's <meta> choose.
        check_page(input, "");
    });
}
