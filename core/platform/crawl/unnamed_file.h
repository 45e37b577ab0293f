// Files the crawl keeps past its memory (its spill store's segments, its duplicate filter's runs)
// are opened without a name: nothing can reach them by name, and the system frees them when the
// last descriptor goes, whatever ends the process. Reads and writes go to offsets the caller
// keeps, so the caller always knows what reached the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvant::crawl {

// A folder open_unnamed_file made again: its path and what it is (device and inode), so that it
// is removed only while it is still that folder.
struct MadeFolder {
    std::string path;
    uint64_t dev = 0, ino = 0;
};

// A new empty file in `folder` that has no name, open for reading and writing (close-on-exec,
// mode 0600): O_TMPFILE, or, where the file system refuses it, a file made under a unique name and
// unlinked at once. -1 with errno set when neither works.
//
// Given `remade`, a folder found missing is made again first: another crawl that made the same
// folder removes it as it closes, and it looks empty to that crawl while this one still uses it
// (these files have no name). The folders missing at the end of its path are made as the crawl
// makes a folder it is given (mode 0700, none through a link that leads nowhere), and each is
// appended to `remade` in the order made, for its user to remove once empty. A folder that cannot
// be made fails the open with the errno of its mkdir.
int open_unnamed_file(const std::string& folder, std::vector<MadeFolder>* remade = nullptr);

// The lists of folders made again that the process watches: a process ended by a signal removes
// what they hold as their owners would at their close. An owner watches its list while it lives
// (the list must outlive the watch); `watched_remade` gives the folders of every list, each list's
// latest first.
void watch_remade(const std::vector<MadeFolder>* list);
void unwatch_remade(const std::vector<MadeFolder>* list);
std::vector<MadeFolder> watched_remade();

// Writes all `size` bytes at `offset` (retrying short writes and interruptions). False with errno
// set when a write fails; what it wrote before counts for nothing.
bool write_at(int fd, const void* data, size_t size, uint64_t offset);
// Reads exactly `size` bytes at `offset`. False with errno set on an error, EIO at the file's end.
bool read_at(int fd, void* data, size_t size, uint64_t offset);

}  // namespace orvant::crawl
