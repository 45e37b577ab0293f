#include "downloader/html/page_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "downloader/html/page_text.h"
#include "utils/file_utils.h"
#include "utils/json.h"

namespace orvant::downloader {

namespace {

constexpr size_t kPiece = 1 << 20;

class FileWriter {
public:
    explicit FileWriter(const std::string& path) : path_(path) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0) throw utils::FileError(errno, path);
    }
    ~FileWriter() {
        if (fd_ >= 0) ::close(fd_);
    }
    void write(std::string_view data) {
        while (!data.empty()) {
            ssize_t n = ::write(fd_, data.data(), data.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                throw utils::FileError(errno, path_);
            }
            data.remove_prefix(static_cast<size_t>(n));
        }
    }
    void close() {
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) throw utils::FileError(errno, path_);
    }

private:
    std::string path_;
    int fd_ = -1;
};

// Writes well-formed UTF-8 `text` as the inside of a JSON string literal, a piece at a time.
void write_escaped(FileWriter& file, std::string_view text, std::string& scratch) {
    size_t i = 0;
    while (i < text.size()) {
        size_t end = std::min(text.size(), i + kPiece);
        while (end < text.size() && end > i && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        scratch.clear();
        json::append_quoted(scratch, text.substr(i, end - i), true);
        file.write(std::string_view(scratch).substr(1, scratch.size() - 2));
        i = end;
    }
}

}  // namespace

void write_page_file(const std::string& path, std::string_view head, std::string_view body, std::string_view declared,
                     std::string_view tail) {
    FileWriter file(path);
    file.write(head);
    std::string scratch;
    if (decodes_as_utf8(body, declared)) {
        // Read as UTF-8 in pieces that end before a byte that could start a character, so no
        // valid sequence is ever split between two pieces.
        std::string valid;
        size_t i = 0;
        while (i < body.size()) {
            size_t end = std::min(body.size(), i + kPiece);
            size_t back = 0;
            while (end < body.size() && back < 3 && (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80) {
                --end;
                ++back;
            }
            valid.clear();
            append_valid_utf8(body.substr(i, end - i), valid);
            write_escaped(file, valid, scratch);
            i = end;
        }
    } else {
        // Other character sets may carry state from one byte to the next: decoded whole.
        write_escaped(file, decode_declared(body, declared), scratch);
    }
    file.write(tail);
    file.close();
}

}  // namespace orvant::downloader
