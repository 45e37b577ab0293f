#include "utils/uuid.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace orvant::utils {

namespace {

// Bytes from getrandom(2), drawn in blocks so that many ids cost few system calls.
class RandomBytes {
public:
    void fill(uint8_t* out, size_t n) {
        // A forked child must not hand out the bytes its parent holds.
        if (pid_ != getpid()) pos_ = sizeof(buffer_);
        for (size_t i = 0; i < n; ++i) {
            if (pos_ == sizeof(buffer_)) refill();
            out[i] = buffer_[pos_];
            buffer_[pos_++] = 0;  // a byte is handed out once
        }
    }

private:
    void refill() {
        size_t got = 0;
        while (got < sizeof(buffer_)) {
            ssize_t r = getrandom(buffer_ + got, sizeof(buffer_) - got, 0);
            if (r < 0) {
                if (errno == EINTR) continue;
                throw std::system_error(errno, std::generic_category(), "getrandom");
            }
            got += static_cast<size_t>(r);
        }
        pos_ = 0;
        pid_ = getpid();
    }

    uint8_t buffer_[256];
    size_t pos_ = sizeof(buffer_);
    pid_t pid_ = 0;
};

}  // namespace

std::string uuid4() {
    thread_local RandomBytes source;
    uint8_t b[16];
    source.fill(b, sizeof b);
    b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
    b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[b[i] >> 4];
        out += hex[b[i] & 0x0f];
    }
    return out;
}

}  // namespace orvant::utils
