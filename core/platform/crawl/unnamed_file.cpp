#include "platform/crawl/unnamed_file.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace orvant::crawl {
namespace {

int open_once(const std::string& dir) {
#ifdef O_TMPFILE
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // A file system (or kernel) without unnamed files says so in one of these ways.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
#endif
    std::string tmpl = dir + "/.orvant-spill-XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named < 0) return -1;
    if (::unlink(name.data()) != 0) {
        const int err = errno;
        ::close(named);
        errno = err;
        return -1;
    }
    return named;
}

// Makes the folders missing at the end of `path`, outermost first, each for its user
// alone; appends those it made to `made`. The walk up stops at the first name that exists, a link
// among them, and nothing is made past a folder that cannot be.
void make_missing(std::string path, std::vector<MadeFolder>& made) {
    std::vector<std::string> missing;
    struct stat st;
    while (!path.empty()) {
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        if (::lstat(path.c_str(), &st) == 0 || errno != ENOENT) break;
        missing.push_back(path);
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos) break;
        path.resize(slash == 0 ? 1 : slash);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;  // made meanwhile by someone else (or "x/..")
            return;
        }
        if (::lstat(it->c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            made.push_back({*it, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)});
    }
}

}  // namespace

int open_unnamed_file(const std::string& folder, std::vector<MadeFolder>* remade) {
    const std::string dir = folder.empty() ? std::string(".") : folder;
    int fd = open_once(dir);
    if (fd >= 0 || errno != ENOENT || remade == nullptr || folder.empty()) return fd;
    make_missing(dir, *remade);
    return open_once(dir);
}

bool write_at(int fd, const void* data, size_t size, uint64_t offset) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t w = ::pwrite(fd, p, size, static_cast<off_t>(offset));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return false;
        if (w == 0) {
            errno = EIO;
            return false;
        }
        p += w;
        size -= static_cast<size_t>(w);
        offset += static_cast<uint64_t>(w);
    }
    return true;
}

bool read_at(int fd, void* data, size_t size, uint64_t offset) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t r = ::pread(fd, p, size, static_cast<off_t>(offset));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) {
            errno = EIO;
            return false;
        }
        p += r;
        size -= static_cast<size_t>(r);
        offset += static_cast<uint64_t>(r);
    }
    return true;
}

}  // namespace orvant::crawl
