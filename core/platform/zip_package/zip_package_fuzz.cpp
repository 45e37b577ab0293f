// libFuzzer entry point: any bytes as a zip package. Every entry is read, by index and by a
// differently cased name, and parsed as XML. Bad input must end in the package's refusal, never in
// a crash, a hang or memory beyond the (small) limits; once the package's total is spent, the
// entries left are not read.
#include <cctype>
#include <cstddef>
#include <cstdint>

#include "platform/zip_package/zip_package.h"
#include "utils/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace zp = orvant::zip_package;
    zp::Limits limits;
    limits.max_entries = 256;
    limits.max_part_size = 4u << 20;
    limits.max_total_size = 16u << 20;
    limits.ratio_floor = 1u << 16;
    return orvant::fuzz::run([&] {
        zp::Package pkg = zp::Package::open_memory(std::string_view(reinterpret_cast<const char*>(data), size), limits);
        const auto& names = pkg.names();
        bool spent = false;
        auto note_spent = [&](const std::exception& e) {
            const auto* error = dynamic_cast<const zp::Error*>(&e);
            spent = error && error->kind == zp::Error::Kind::TotalTooLarge;
        };
        for (size_t i = 0; i < names.size() && !spent; ++i) {
            (void)orvant::fuzz::refusal(
                [&] {
                    std::string bytes = pkg.read(i);
                    std::string upper = names[i];
                    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
                    if (pkg.has(upper)) {
                        zp::Package::Part part = pkg.open(upper);
                        char buf[4096];
                        while (part.read(buf, sizeof buf)) {
                        }
                    }
                    zp::load_xml(std::move(bytes), names[i], 64);
                },
                note_spent);
        }
    });
}
