#include "platform/crawl/unnamed_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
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

// Every list of folders made again that an owner keeps while it lives, and the lock under which
// those lists grow and are read (a signal's handler reads them from another thread).
std::mutex& remade_lock() {
    static std::mutex lock;
    return lock;
}
std::vector<const std::vector<MadeFolder>*>& remade_lists() {
    static std::vector<const std::vector<MadeFolder>*> lists;
    return lists;
}

// Makes the folders missing at the end of `path`, outermost first, each for its user
// alone; appends those it made to `made`. The walk up stops at the first name that exists, a link
// among them, and nothing is made past a folder that cannot be: the errno of the mkdir that failed
// then, else 0.
int make_missing(std::string path, std::vector<MadeFolder>& made) {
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
            return errno;
        }
        if (::lstat(it->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            std::lock_guard<std::mutex> hold(remade_lock());
            made.push_back({*it, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)});
        }
    }
    return 0;
}

}  // namespace

int open_unnamed_file(const std::string& folder, std::vector<MadeFolder>* remade) {
    const std::string dir = folder.empty() ? std::string(".") : folder;
    int fd = open_once(dir);
    if (fd >= 0 || errno != ENOENT || remade == nullptr || folder.empty()) return fd;
    // A folder that cannot be made is the cause to give, not the open that then finds it missing
    // (a read-only file system, a parent the user cannot write to).
    if (const int err = make_missing(dir, *remade)) {
        errno = err;
        return -1;
    }
    return open_once(dir);
}

void watch_remade(const std::vector<MadeFolder>* list) {
    std::lock_guard<std::mutex> hold(remade_lock());
    auto& lists = remade_lists();
    if (std::find(lists.begin(), lists.end(), list) == lists.end()) lists.push_back(list);
}

void unwatch_remade(const std::vector<MadeFolder>* list) {
    std::lock_guard<std::mutex> hold(remade_lock());
    auto& lists = remade_lists();
    lists.erase(std::remove(lists.begin(), lists.end(), list), lists.end());
}

std::vector<MadeFolder> watched_remade() {
    std::lock_guard<std::mutex> hold(remade_lock());
    std::vector<MadeFolder> out;
    for (const auto* list : remade_lists()) out.insert(out.end(), list->rbegin(), list->rend());
    return out;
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
