#include "platform/graph/node_id.h"

#include <cstdint>
#include <mutex>
#include <random>

namespace orvant::graph {

std::string new_node_id() {
    static std::mutex mutex;
    static std::random_device device;  // the system's random source
    uint8_t b[16];
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (int i = 0; i < 16; i += 4) {
            uint32_t r = device();
            for (int k = 0; k < 4; ++k) b[i + k] = static_cast<uint8_t>(r >> (8 * k));
        }
    }
    b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[b[i] >> 4];
        out += hex[b[i] & 15];
    }
    return out;
}

}  // namespace orvant::graph
