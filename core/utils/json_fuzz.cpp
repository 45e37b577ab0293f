// libFuzzer entry point: any bytes as JSON text. Bad input must end in DecodeError or DepthError,
// never in a crash, a hang or a stack overflow. Whatever it reads writes back to JSON that reads
// again; from UTF-8 text (what the host hands over), to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "host/host_rules.h"
#include "utils/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    orvant::Value v;
    try {
        v = orvant::json::loads(text);
    } catch (const orvant::json::DecodeError&) {
        return 0;
    } catch (const orvant::json::DepthError&) {
        return 0;
    }
    std::string again = orvant::json::dumps(v);
    std::string third = orvant::json::dumps(orvant::json::loads(again));
    if (orvant::host::is_valid_utf8(text) && third != again) std::abort();
    return 0;
}
