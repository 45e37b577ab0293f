#include "platform/cache_store/cache_key.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "utils/file_utils.h"

namespace orvant::cache_store {

namespace {

// The SHA-256 of the regular file named `path`, or nullopt when it names none (or cannot be read).
std::optional<std::string> file_sha256_hex(const std::string& path) {
    int fd = -1;
    try {
        fd = utils::open_regular_file(path);
    } catch (const utils::FileError&) {
        return std::nullopt;
    }
    std::unique_ptr<int, void (*)(int*)> guard(&fd, [](int* f) { ::close(*f); });
    utils::Sha256 digest;
    std::vector<char> buf(1 << 16);
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        digest.update(std::string_view(buf.data(), size_t(n)));
    }
    return digest.hex();
}

}  // namespace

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
