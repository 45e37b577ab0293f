// SHA-256 digests (OpenSSL's SHA-256 functions) as lower-case hexadecimal text.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace orvant::utils {

// A digest fed piece by piece.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    // The digest of everything fed so far, in lower-case hexadecimal; the digest is used up.
    std::string hex();

private:
    struct Context;
    std::unique_ptr<Context> ctx_;
};

std::string sha256_hex(std::string_view bytes);

}  // namespace orvant::utils
