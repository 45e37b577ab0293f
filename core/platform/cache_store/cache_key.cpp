#include "platform/cache_store/cache_key.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace orvant::cache_store {

namespace {

using Digest = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

Digest start_sha256() {
    Digest ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) throw std::runtime_error("SHA-256 digest failed");
    return ctx;
}

std::string finish_hex(Digest& ctx) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) throw std::runtime_error("SHA-256 digest failed");
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// The SHA-256 of the regular file named `path`, or nullopt when it names none (or cannot be read).
std::optional<std::string> file_sha256_hex(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::unique_ptr<int, void (*)(int*)> guard(&fd, [](int* f) { ::close(*f); });
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    Digest ctx = start_sha256();
    std::vector<char> buf(1 << 16);
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        if (EVP_DigestUpdate(ctx.get(), buf.data(), size_t(n)) != 1) throw std::runtime_error("SHA-256 digest failed");
    }
    return finish_hex(ctx);
}

}  // namespace

std::string sha256_hex(std::string_view data) {
    Digest ctx = start_sha256();
    if (EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1) throw std::runtime_error("SHA-256 digest failed");
    return finish_hex(ctx);
}

std::string generate_cache_key(std::string_view source, std::string_view prefix) {
    std::string input;
    std::optional<std::string> content;
    if (!source.empty() && source.find('\0') == std::string_view::npos) content = file_sha256_hex(std::string(source));
    if (content) {
        // A file's key covers its content too, so a file replaced at the same path is a new key.
        // The leading "F" keeps these inputs apart from those of other sources (a digit first).
        input = "F" + std::to_string(source.size()) + ':';
        input.append(source);
        input += std::to_string(prefix.size()) + ':';
        input.append(prefix);
        input += *content;
    } else {
        input = std::to_string(source.size()) + ':';
        input.append(source);
        input.append(prefix);
    }
    return sha256_hex(input);
}

}  // namespace orvant::cache_store
