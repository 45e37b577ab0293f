// libFuzzer entry point: any bytes as JSON text. Bad input must end in the reader's refusal,
// never in a crash, a hang or a stack overflow. Whatever it reads writes back to JSON that reads
// again; from UTF-8 text (what the host hands over), to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "host/host_rules.h"
#include "utils/fuzz_support.h"
#include "utils/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    orvant::Value v;
    if (orvant::fuzz::refusal([&] { v = orvant::json::loads(text); })) return 0;
    // What was read writes and reads back without a refusal.
    std::string again = orvant::json::dumps(v);
    std::string third = orvant::json::dumps(orvant::json::loads(again));
    if (orvant::host::is_valid_utf8(text) && third != again) std::abort();
    return 0;
}
