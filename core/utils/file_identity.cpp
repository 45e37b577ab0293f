#include "utils/file_identity.h"

#include <sys/stat.h>
#include <sys/statfs.h>

#include <algorithm>
#include <ctime>

namespace orvant::utils {

namespace {

// The tick of a local file system's times: its kernel's coarse clock, a scheduler tick (at most
// 10 ms); taken with a wide margin.
constexpr int64_t kLocalTick = 50'000'000;
// Local file systems with coarser times (FAT and kin keep 2 s) or unknown ones.
constexpr int64_t kCoarseTick = 2'100'000'000;

int64_t settle_time(long type) {
    switch (static_cast<unsigned long>(type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0x01021994:  // tmpfs
    case 0x794C7630:  // overlayfs
    case 0xF2F52010:  // f2fs
    case 0x2FC12FC1:  // zfs
        return kLocalTick;
    case 0x6969:      // nfs
    case 0x517B:      // smb
    case 0xFF534D42:  // cifs
    case 0xFE534D42:  // smb2
    case 0x65735546:  // fuse
    case 0x01021997:  // 9p
    case 0x00C36400:  // ceph
    case 0x47504653:  // gpfs
    case 0x0BD00BD0:  // lustre
        return -1;
    default:
        return kCoarseTick;
    }
}

}  // namespace

std::optional<FileStamp> file_stamp(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    FileStamp s;
    s.identity.device = uint64_t(st.st_dev);
    s.identity.inode = uint64_t(st.st_ino);
    s.identity.size = int64_t(st.st_size);
    s.identity.mtime_ns = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    s.identity.ctime_ns = int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    struct statfs fs;
    s.settle_ns = statfs(path.c_str(), &fs) == 0 ? settle_time(long(fs.f_type)) : -1;
    return s;
}

int64_t file_clock_ns() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

bool read_after_settled(const FileStamp& stamp, int64_t read_from_ns) {
    if (stamp.settle_ns < 0) return false;
    const int64_t changed = std::max(stamp.identity.mtime_ns, stamp.identity.ctime_ns);
    return read_from_ns - changed >= stamp.settle_ns;
}

}  // namespace orvant::utils
