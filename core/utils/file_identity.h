// What tells one content of a file from another without reading it, for caches of what was read
// from a file: device, inode, size, modification and change times.
//
// A file can be written twice within one tick of the file system's clock, the second time with the
// same size: its identity then stays the same although its content changed. So an identity is only
// trusted for what was read from the file after its last change was a full tick old (a later write
// then gets a later change time). File systems whose times come from another machine (network and
// user-space ones) are never trusted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orvant::utils {

struct FileIdentity {
    uint64_t device = 0, inode = 0;
    int64_t size = 0, mtime_ns = 0, ctime_ns = 0;
    bool operator==(const FileIdentity&) const = default;
};

struct FileStamp {
    FileIdentity identity;
    // The shortest time after the last change from which what is read of the file is known to be
    // of this identity; negative when the file system's times are not to be trusted.
    int64_t settle_ns = -1;
};

// The stamp of the regular file `path`, or none (missing, not a regular file, unreadable).
std::optional<FileStamp> file_stamp(const std::string& path);

// Now, in the clock of file times (ns since the epoch).
int64_t file_clock_ns();

// Whether what was read of a file from `read_from_ns` on (file_clock_ns taken before reading)
// belongs to the identity of `stamp` (taken before reading too, and found unchanged after).
bool read_after_settled(const FileStamp& stamp, int64_t read_from_ns);

}  // namespace orvant::utils
