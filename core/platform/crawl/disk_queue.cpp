/*
 * Keeps each record as a four-byte little-endian length followed by its bytes. push adds it to its
 * priority's write buffer, flush appends that buffer to the priority's last segment file, and pop
 * reads it back through fill from the first segment, always taking the highest priority in fifos_.
 * Segment numbers come from one counter shared by all priorities, so file names never clash. When
 * pop moves to another priority, the previous one's unread buffered bytes are given back by moving
 * its read offset back, so they are read again from the file rather than kept in memory.
 */
#include "platform/crawl/disk_queue.h"

#include "utils/file_utils.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace orvant::crawl {
namespace {

// A priority's records go to its file once they fill this much of its write buffer.
constexpr size_t kFlushAt = 256 * 1024;
// All write buffers together: past this, every priority's buffer goes to its file.
constexpr uint64_t kPendingMax = 4 * 1024 * 1024;
// A segment takes no more flushes once it holds this much; read to its end, it is removed.
constexpr uint64_t kSegmentBytes = 16 * 1024 * 1024;
// The least a read brings in.
constexpr size_t kReadAhead = 64 * 1024;
// Bytes of the length written before each record: a record of n bytes counts n + 4 against the
// budget, so a 96-byte record counts 100.
constexpr size_t kPrefix = 4;

// Builds the error from the current errno, so a caller that makes other calls first must restore
// errno just before.
[[noreturn]] void fail_io(const std::string& path) { throw utils::FileError(errno, path); }

}  // namespace

DiskQueue::DiskQueue(const std::string& parent, uint64_t budget) : budget_(budget) {
    // mkdtemp replaces the trailing X characters in place and needs a writable, NUL-terminated
    // buffer, hence the vector copy.
    std::string tmpl = (parent.empty() ? std::string(".") : parent) + "/.orvant-crawl-queue-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) fail_io(parent);
    folder_ = buf.data();
}

DiskQueue::~DiskQueue() {
    try {
        // Errors are swallowed, since an exception leaving a destructor would end the program.
        close();
    } catch (...) {
    }
}

std::string DiskQueue::path_of(uint64_t number) const {
    return folder_ + "/" + std::to_string(number) + ".q";
}

bool DiskQueue::push(int priority, std::string_view record) {
    if (closed_) throw std::logic_error("the crawl's disk queue is closed");
    if (record.size() > std::numeric_limits<uint32_t>::max())
        throw std::length_error("a request too large for the crawl's disk queue");
    const uint64_t size = kPrefix + record.size();
    // A budget of 0 means no limit; a refused record changes no state.
    if (budget_ != 0 && bytes_ + size > budget_) return false;
    Fifo& f = fifos_[priority];
    // A new priority gets a segment at once, so flush and fill can always use back() and front().
    if (f.segments.empty()) f.segments.push_back(Segment{next_segment_++, 0, 0});
    const auto n = static_cast<uint32_t>(record.size());
    // Little-endian length: n = 300 (0x12C) gives the bytes 0x2C, 0x01, 0, 0.
    const char prefix[kPrefix] = {static_cast<char>(n & 0xff), static_cast<char>((n >> 8) & 0xff),
                                  static_cast<char>((n >> 16) & 0xff), static_cast<char>((n >> 24) & 0xff)};
    f.pending.append(prefix, kPrefix);
    f.pending.append(record.data(), record.size());
    pending_bytes_ += size;
    ++f.records;
    ++count_;
    bytes_ += size;
    // One large buffer is flushed on its own; the total bound then also flushes the priorities
    // whose buffers stay small.
    if (f.pending.size() >= kFlushAt) flush(f);
    if (pending_bytes_ > kPendingMax) flush_all();
    return true;
}

void DiskQueue::flush(Fifo& f) {
    if (f.pending.empty()) return;
    // A segment stops taking flushes only once it is full, so it can pass kSegmentBytes by up to
    // one buffer; a flush writes whole records, so none spans two segments.
    if (f.segments.back().written >= kSegmentBytes) f.segments.push_back(Segment{next_segment_++, 0, 0});
    Segment& s = f.segments.back();
    const std::string path = path_of(s.number);
    // The file is opened for each flush and closed after it, so no descriptors stay open between
    // calls.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) fail_io(path);
    const char* p = f.pending.data();
    size_t left = f.pending.size();
    while (left > 0) {
        ssize_t w = ::write(fd, p, left);
        if (w < 0) {
            // A write interrupted by a signal is retried; a short write continues from where it
            // stopped.
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            errno = err;
            fail_io(path);
        }
        p += w;
        left -= static_cast<size_t>(w);
    }
    ::close(fd);
    s.written += f.pending.size();
    pending_bytes_ -= f.pending.size();
    // Swapping with an empty string frees the buffer's memory, which clear would keep.
    std::string().swap(f.pending);
}

void DiskQueue::flush_all() {
    for (auto& entry : fifos_) flush(entry.second);
}

void DiskQueue::remove_first(Fifo& f) {
    ::unlink(path_of(f.segments.front().number).c_str());
    f.segments.pop_front();
}

void DiskQueue::fill(Fifo& f, size_t need) {
    while (f.buffer.size() - f.buffer_pos < need) {
        Segment& s = f.segments.front();
        if (s.read < s.written) {
            // Consumed bytes are dropped first, so the buffer holds only unread bytes and stays
            // small.
            f.buffer.erase(0, f.buffer_pos);
            f.buffer_pos = 0;
            // With 4 unread bytes and need = 10, want is max(6, 65536) = 65536; take is capped by
            // what the segment has left.
            const size_t want = std::max(need - f.buffer.size(), kReadAhead);
            const size_t take = static_cast<size_t>(std::min<uint64_t>(want, s.written - s.read));
            const size_t old = f.buffer.size();
            f.buffer.resize(old + take);
            const std::string path = path_of(s.number);
            int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) fail_io(path);
            size_t got = 0;
            while (got < take) {
                // pread at s.read + got does not depend on the file position. A read of 0 means
                // the file is shorter than written, reported as EIO.
                ssize_t r = ::pread(fd, f.buffer.data() + old + got, take - got, static_cast<off_t>(s.read + got));
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) {
                    int err = r < 0 ? errno : EIO;
                    ::close(fd);
                    errno = err;
                    fail_io(path);
                }
                got += static_cast<size_t>(r);
            }
            ::close(fd);
            s.read += take;
            continue;
        }
        // Only the last segment is left and it is read to its end: the remaining records are still
        // in pending, so they are flushed and read back from the file.
        if (f.segments.size() == 1) {
            if (f.pending.empty()) throw std::runtime_error("the crawl's disk queue lost a record");
            flush(f);  // what is still only in memory goes through the file like the rest
            continue;
        }
        // Records never straddle two segments: a segment read to its end has left nothing behind.
        if (f.buffer.size() != f.buffer_pos) throw std::runtime_error("the crawl's disk queue lost a record");
        remove_first(f);
    }
}

std::optional<std::string> DiskQueue::pop() {
    // fifos_ is ordered by std::greater, so begin() is the highest priority.
    if (closed_ || fifos_.empty()) return std::nullopt;
    auto it = fifos_.begin();
    const int priority = it->first;
    Fifo& f = it->second;
    if (has_reading_ && reading_ != priority) {
        // Only one priority keeps a read buffer: the other's unread bytes are read again later.
        auto other = fifos_.find(reading_);
        if (other != fifos_.end()) {
            Fifo& o = other->second;
            // Example: a buffer of 65536 bytes at position 40000 moves read back by 25536, so
            // those bytes are read again later.
            o.segments.front().read -= o.buffer.size() - o.buffer_pos;
            std::string().swap(o.buffer);
            o.buffer_pos = 0;
        }
    }
    reading_ = priority;
    has_reading_ = true;
    // The length is read first, then the record; the second fill may read more from the file.
    fill(f, kPrefix);
    const auto* b = reinterpret_cast<const unsigned char*>(f.buffer.data() + f.buffer_pos);
    const size_t n = size_t(b[0]) | (size_t(b[1]) << 8) | (size_t(b[2]) << 16) | (size_t(b[3]) << 24);
    fill(f, kPrefix + n);
    std::string record = f.buffer.substr(f.buffer_pos + kPrefix, n);
    f.buffer_pos += kPrefix + n;
    --f.records;
    --count_;
    bytes_ -= kPrefix + n;
    // The priority's last record is gone: its files and map entry are removed, and so is the read
    // mark that pointed at it.
    if (f.records == 0) {
        while (!f.segments.empty()) remove_first(f);
        pending_bytes_ -= f.pending.size();
        fifos_.erase(it);
        has_reading_ = false;
    } else if (f.buffer_pos == f.buffer.size()) {
        Segment& s = f.segments.front();
        if (s.read == s.written && f.segments.size() > 1) remove_first(f);
    }
    return record;
}

void DiskQueue::close() {
    // Repeated calls do nothing, since the destructor calls close again.
    if (closed_) return;
    closed_ = true;
    for (auto& entry : fifos_)
        while (!entry.second.segments.empty()) remove_first(entry.second);
    fifos_.clear();
    count_ = bytes_ = pending_bytes_ = 0;
    ::rmdir(folder_.c_str());
}

}  // namespace orvant::crawl
