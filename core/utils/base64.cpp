/*
 * Encodes bytes as Base64 with OpenSSL's EVP_EncodeBlock, trimming the buffer to what it wrote.
 */
#include "utils/base64.h"

#include <openssl/evp.h>

namespace orvant::utils {

std::string base64_encode(std::string_view bytes) {
    // Four characters per started group of three bytes: 5 bytes give 8.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

}  // namespace orvant::utils
