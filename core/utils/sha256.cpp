#include "utils/sha256.h"

// OpenSSL's own SHA-256 functions, not its EVP interface: the digest is the same, but the first
// EVP call sets up OpenSSL's providers, which costs every process that hashes once about 2 MB of
// resident memory. These functions are deprecated in OpenSSL 3 in favour of EVP, not removed.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

namespace orvant::utils {

struct Sha256::Context {
    SHA256_CTX sha;
};

Sha256::Sha256() : ctx_(std::make_unique<Context>()) { SHA256_Init(&ctx_->sha); }

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) { SHA256_Update(&ctx_->sha, bytes.data(), bytes.size()); }

std::string Sha256::hex() {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256_Final(digest, &ctx_->sha);
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(2 * sizeof digest);
    for (unsigned char byte : digest) {
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 d;
    d.update(bytes);
    return d.hex();
}

}  // namespace orvant::utils
