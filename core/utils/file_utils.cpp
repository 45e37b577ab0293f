/*
 * Implements the file helpers over POSIX calls: folder creation by the host's makedirs rules, path
 * joining, whole-file writes and reads on raw descriptors, and the JSON and CSV texts of element
 * lists. System failures become FileError with errno and path. read_file and check_regular_file
 * both go through open_regular_file first.
 */
#include "utils/file_utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/table_render/table_render.h"
#include "utils/json.h"

namespace orvant::utils {

namespace {

bool exists(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

// posixpath.split: head (trailing slashes removed unless all slashes) and tail.
std::pair<std::string, std::string> split_path(const std::string& p) {
    // Example: "a/b/" splits at its last slash into "a/b/" and "", and the head loses its trailing
    // slash; "///x" keeps "///" as head because it is all slashes.
    size_t i = p.rfind('/');
    i = i == std::string::npos ? 0 : i + 1;
    std::string head = p.substr(0, i), tail = p.substr(i);
    if (!head.empty() && head.find_first_not_of('/') != std::string::npos)
        while (!head.empty() && head.back() == '/') head.pop_back();
    return {head, tail};
}

// os.makedirs(name, exist_ok=False)
void make_dirs(const std::string& name) {
    auto [head, tail] = split_path(name);
    // A name ending in a slash has an empty tail, so it is split once more: "x/y/" gives head "x"
    // and tail "y".
    if (tail.empty()) std::tie(head, tail) = split_path(head);
    if (!head.empty() && !tail.empty() && !exists(head)) {
        try {
            make_dirs(head);
        } catch (const FileError& e) {
            if (e.error != EEXIST) throw;  // created meanwhile by someone else
        }
        // For a name ending in "/.", the folder made above is the name itself, so mkdir would fail
        // with EEXIST.
        if (tail == ".") return;
    }
    if (::mkdir(name.c_str(), 0777) != 0) throw FileError(errno, name);
}

}  // namespace

const char* file_error_text(int error) {
    // open_regular_file reports a non-regular file as EINVAL, so every EINVAL gets this text
    // instead of strerror's.
    return error == EINVAL ? "Not a regular file (a FIFO, socket or device)" : std::strerror(error);
}

FileError::FileError(int err, std::string p)
    : std::runtime_error(std::string(file_error_text(err)) + ": '" + p + "'"), error(err), path(std::move(p)) {}

void create_folder(const std::string& folder_path) {
    if (exists(folder_path)) return;
    make_dirs(folder_path);
}

std::string create_full_path(std::string_view dir_path, std::string_view filename, std::string_view file_extension) {
    std::string name;
    name.reserve(filename.size() + 1 + file_extension.size());
    name.append(filename).append(".").append(file_extension);
    // The dot is always added: an empty extension gives "page.".
    if (!name.empty() && name[0] == '/') return name;
    std::string out(dir_path);
    if (!out.empty() && out.back() != '/') out += '/';
    return out + name;
}

void write_text_file(const std::string& path, std::string_view text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw FileError(errno, path);
    size_t done = 0;
    while (done < text.size()) {
        // write may take less than asked, so the loop resumes at done; EINTR is retried.
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // errno is saved before close, which may overwrite it.
            int err = errno;
            ::close(fd);
            throw FileError(err, path);
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) throw FileError(errno, path);
}

int open_regular_file(const std::string& path) {
    // O_NONBLOCK makes opening a FIFO return at once instead of waiting for a writer, and O_NOCTTY
    // keeps a terminal from becoming the controlling one. The type is then checked on the opened
    // descriptor, so the file checked is the file read.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) throw FileError(errno, path);
    struct stat st;
    int err = 0;
    if (::fstat(fd, &st) != 0) err = errno;
    else if (S_ISDIR(st.st_mode)) err = EISDIR;
    else if (!S_ISREG(st.st_mode)) err = EINVAL;
    else if (int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) err = errno;
    if (err) {
        ::close(fd);
        throw FileError(err, path);
    }
    return fd;
}

void check_regular_file(const std::string& path) { ::close(open_regular_file(path)); }

std::string read_file(const std::string& path) {
    int fd = open_regular_file(path);
    std::string out;
    struct stat st;
    // The size fstat reports sizes the first buffer; zero or a failed fstat just starts at 64 KiB.
    size_t want = (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) ? static_cast<size_t>(st.st_size) : 0;
    size_t used = 0;
    while (true) {
        // At least 64 KiB stays free, so a file longer than its reported size is still read to its
        // end. A 200,000-byte file reads into 200,001 bytes; the 1 byte left is under 64 KiB, so
        // the buffer grows to 265,536 before the read that returns 0.
        if (out.size() - used < (1u << 16)) out.resize(std::max(used + (1u << 16), want + 1));
        ssize_t n = ::read(fd, out.data() + used, out.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            throw FileError(err, path);
        }
        if (n == 0) break;
        used += static_cast<size_t>(n);
    }
    ::close(fd);
    out.resize(used);
    return out;
}

std::string elements_json(const Value& elements, const std::function<std::optional<Value>(const Opaque&)>& opaque) {
    json::DumpOptions o;
    o.indent = 4;
    o.opaque = opaque;
    return json::dumps(elements, o);
}

std::string elements_csv(const Value& elements) {
    table_render::CsvOptions o;
    o.sep = ',';
    o.escapechar = '\\';
    return table_render::to_csv(table_render::frame_from_records(elements), false, o);
}

std::string translate_newlines(std::string text) {
    if (text.find('\r') == std::string::npos) return text;
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            // A CR LF pair gives one LF: "a\r\nb\rc" becomes "a\nb\nc".
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace orvant::utils
