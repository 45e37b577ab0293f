#include "platform/crawl/spill_store.h"

#include "platform/crawl/unnamed_file.h"
#include "utils/file_utils.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <pthread.h>
#include <stdexcept>
#include <unistd.h>
#include <utility>
#include <vector>

// On disk, a segment is a run of blocks, each a header (payload length, record count, a checksum
// of both and of the payload; little-endian) and its payload: the records, each its length in four
// bytes and its bytes. The store writes a block only at the segment's written length and advances
// that length only once the whole block is in the file, so bytes of a write that failed half-way
// are never read. A block read back is taken only when its header matches its locator, its
// checksum matches and its records fill it exactly; every length read from it is bounded by what
// is left of the block.

namespace orvant::crawl {
namespace {

constexpr size_t kFrame = 4;    // a record's length, before its bytes
constexpr size_t kHeader = 16;  // a block's payload length, record count, checksum
// A line's write buffer becomes a block at this size.
constexpr size_t kFlushAt = 64 * 1024;
// All write buffers together: past this, the largest go to disk until half of it is left.
constexpr uint64_t kWriteBuffersMax = 4 * 1024 * 1024;
// All read buffers together: past this, the least recently read lose what they hold.
constexpr uint64_t kReadBuffersMax = 4 * 1024 * 1024;
// A segment takes no more blocks once it holds this much.
constexpr uint64_t kSegmentBytes = 32 * 1024 * 1024;
// The blocks of several lines go to the file in one write of at most about this much.
constexpr size_t kBatchBytes = 1024 * 1024;
// The largest block, and so the largest record.
constexpr uint64_t kBlockMax = uint64_t(1) << 30;
constexpr uint64_t kRecordMax = kBlockMax - kFrame;

constexpr uint32_t kNone = UINT32_MAX;
constexpr uint32_t kInMemory = UINT32_MAX;  // a block whose write failed: its payload stays in memory

// Forks of the process since the store was made: a count bumped in every child, read without a
// system call on every push and pop (the process id is asked only where a file is touched).
std::atomic<uint64_t> forks{0};
void count_fork() { forks.fetch_add(1, std::memory_order_relaxed); }
uint64_t fork_count() {
    static const int installed = pthread_atfork(nullptr, nullptr, &count_fork);
    (void)installed;
    return forks.load(std::memory_order_relaxed);
}

void put32(char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
void put64(char* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
uint32_t get32(const char* p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}
uint64_t get64(const char* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

// FNV-1a taken over 64-bit words (then the last bytes one by one), seeded by the header's fields.
uint64_t checksum(uint32_t length, uint32_t records, const char* p, size_t n) {
    constexpr uint64_t kPrime = 0x100000001b3ULL;
    uint64_t h = 0xcbf29ce484222325ULL;
    h = (h ^ length) * kPrime;
    h = (h ^ records) * kPrime;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        h = (h ^ w) * kPrime;
        h ^= h >> 29;
    }
    for (; i < n; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * kPrime;
    return h;
}

void write_header(char* h, uint32_t length, uint32_t records, const char* payload) {
    put32(h, length);
    put32(h + 4, records);
    put64(h + 8, checksum(length, records, payload, length));
}

}  // namespace

struct SpillStore::Impl {
    struct Block {
        uint64_t offset = 0;          // of its header in the segment
        uint32_t segment = kInMemory;
        uint32_t length = 0;          // payload bytes
        uint32_t records = 0;
        uint32_t taken = 0;           // records already popped
        uint32_t taken_bytes = 0;     // their payload bytes
        std::unique_ptr<std::string> held;  // the payload, for a block in memory
    };
    // What is left of the line's first block, once read.
    struct Reading {
        std::string payload;
        size_t pos = 0;
        bool from_memory = false;  // the block's own payload, not counted against the read bound
        Line prev = kNone, next = kNone;  // least recently read first
    };
    struct LineState {
        std::vector<Block> blocks;  // from `head` on: oldest first
        uint32_t head = 0;
        uint32_t dirty = kNone;     // place in `dirty`, while the write buffer holds records
        std::string buffer;         // records not yet in a block, from `buffer_pos` on
        uint32_t buffer_pos = 0;
        uint32_t buffer_records = 0;
        uint64_t records = 0;
        uint64_t bytes = 0;
        std::unique_ptr<Reading> reading;
        bool open = false;
    };
    struct Segment {
        int fd = -1;
        uint64_t written = 0;
        uint64_t live = 0;  // blocks not yet read through nor dropped
    };
    struct Pending {
        Line line;
        std::string payload;
        uint32_t records;
        size_t at;  // of its header in the batch
    };

    std::string folder;
    uint64_t budget;
    pid_t pid = ::getpid();
    uint64_t forks_at = fork_count();

    std::vector<LineState> lines;
    std::vector<Line> free_lines;
    std::vector<Line> dirty;  // lines whose write buffer holds records
    std::vector<Segment> segments;
    std::vector<uint32_t> free_segments;
    uint32_t current = kNone;  // the segment written to
    size_t open_files = 0;

    uint64_t count = 0, bytes = 0, lost = 0;
    uint64_t buffered = 0;   // bytes in all write buffers
    uint64_t read_held = 0;  // bytes in all read buffers read from files
    Line lru_first = kNone, lru_last = kNone;
    bool failed = false, closed = false;
    std::string failure;
    std::string batch;

    Impl(std::string f, uint64_t b) : folder(f.empty() ? std::string(".") : std::move(f)), budget(b) {}

    // True in a forked child: the files are the parent's.
    bool foreign() const { return fork_count() != forks_at; }
    bool foreign_here() const { return foreign() || ::getpid() != pid; }

    LineState& at(Line line) {
        if (line >= lines.size() || !lines[line].open)
            throw std::out_of_range("no such line in the crawl's spill store");
        return lines[line];
    }

    void fail(int err, const char* doing) {
        if (failed) return;
        failed = true;
        failure = std::string(std::strerror(err)) + " (" + doing + " a spill file in '" + folder + "')";
    }

    // ---- write buffers

    void mark_dirty(Line line) {
        LineState& l = lines[line];
        if (l.dirty != kNone) return;
        l.dirty = static_cast<uint32_t>(dirty.size());
        dirty.push_back(line);
    }
    void unmark_dirty(Line line) {
        LineState& l = lines[line];
        if (l.dirty == kNone) return;
        const Line last = dirty.back();
        dirty[l.dirty] = last;
        lines[last].dirty = l.dirty;
        dirty.pop_back();
        l.dirty = kNone;
    }
    // Takes the line's buffered records out as the payload of one block.
    Pending take_buffer(Line line) {
        LineState& l = lines[line];
        Pending p{line, {}, l.buffer_records, 0};
        if (l.buffer_pos == 0) {
            p.payload = std::move(l.buffer);
        } else {
            p.payload.assign(l.buffer, l.buffer_pos, std::string::npos);
        }
        buffered -= p.payload.size();
        std::string().swap(l.buffer);
        l.buffer_pos = 0;
        l.buffer_records = 0;
        unmark_dirty(line);
        return p;
    }

    // ---- segments

    // The segment to write to, a new one when there is none or it is full; kNone on a failure.
    uint32_t writable_segment() {
        if (current != kNone && segments[current].written < kSegmentBytes) return current;
        if (current != kNone) {
            const uint32_t old = current;
            current = kNone;
            if (segments[old].live == 0) close_segment(old);
        }
        try {
            utils::create_folder(folder);  // made on the first write, again if removed meanwhile
        } catch (const utils::FileError& e) {
            fail(e.error, "making the folder of");
            return kNone;
        }
        const int fd = open_unnamed_file(folder);
        if (fd < 0) {
            fail(errno, "opening");
            return kNone;
        }
        uint32_t id;
        if (!free_segments.empty()) {
            id = free_segments.back();
            free_segments.pop_back();
        } else {
            id = static_cast<uint32_t>(segments.size());
            segments.emplace_back();
        }
        segments[id] = Segment{fd, 0, 0};
        ++open_files;
        current = id;
        return id;
    }
    void close_segment(uint32_t id) {
        ::close(segments[id].fd);
        segments[id] = Segment{};
        free_segments.push_back(id);
        --open_files;
    }
    void release_block(const Block& b) {
        if (b.segment == kInMemory) return;
        Segment& s = segments[b.segment];
        if (--s.live > 0) return;
        if (b.segment == current && !failed && ::ftruncate(s.fd, 0) == 0) {
            s.written = 0;  // the one being written: its space freed, its descriptor kept
            return;
        }
        if (b.segment == current) current = kNone;
        close_segment(b.segment);
    }

    // Appends each pending payload as a block of its line: to the files while they take writes,
    // in memory once they do not.
    void write_blocks(std::vector<Pending>& pending) {
        size_t i = 0;
        while (i < pending.size()) {
            size_t j = i;
            batch.clear();
            while (j < pending.size() &&
                   (j == i || batch.size() + kHeader + pending[j].payload.size() <= kBatchBytes)) {
                Pending& p = pending[j];
                p.at = batch.size();
                batch.resize(batch.size() + kHeader);
                write_header(&batch[p.at], static_cast<uint32_t>(p.payload.size()), p.records, p.payload.data());
                batch.append(p.payload);
                ++j;
            }
            uint32_t seg = failed ? kNone : writable_segment();
            if (seg != kNone) {
                Segment& s = segments[seg];
                if (write_at(s.fd, batch.data(), batch.size(), s.written)) {
                    for (size_t k = i; k < j; ++k) {
                        Pending& p = pending[k];
                        Block b;
                        b.offset = s.written + p.at;
                        b.segment = seg;
                        b.length = static_cast<uint32_t>(p.payload.size());
                        b.records = p.records;
                        lines[p.line].blocks.push_back(std::move(b));
                    }
                    s.written += batch.size();
                    s.live += j - i;
                    i = j;
                    continue;
                }
                fail(errno, "writing");
            }
            for (size_t k = i; k < j; ++k) {
                Pending& p = pending[k];
                Block b;
                b.length = static_cast<uint32_t>(p.payload.size());
                b.records = p.records;
                b.held = std::make_unique<std::string>(std::move(p.payload));
                lines[p.line].blocks.push_back(std::move(b));
            }
            i = j;
        }
        if (batch.capacity() > 2 * kBatchBytes) std::string().swap(batch);
    }

    void flush_line(Line line) {
        std::vector<Pending> one;
        one.push_back(take_buffer(line));
        write_blocks(one);
    }

    // The largest write buffers go to disk until half the bound is left.
    void flush_largest() {
        std::vector<std::pair<uint64_t, Line>> by_size;
        by_size.reserve(dirty.size());
        for (Line line : dirty) by_size.emplace_back(lines[line].buffer.size() - lines[line].buffer_pos, line);
        std::sort(by_size.begin(), by_size.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        std::vector<Pending> out;
        uint64_t left = buffered;
        for (const auto& [size, line] : by_size) {
            if (left <= kWriteBuffersMax / 2) break;
            out.push_back(take_buffer(line));
            left -= size;
        }
        write_blocks(out);
    }

    // ---- read buffers

    void lru_unlink(Line line) {
        Reading& r = *lines[line].reading;
        (r.prev == kNone ? lru_first : lines[r.prev].reading->next) = r.next;
        (r.next == kNone ? lru_last : lines[r.next].reading->prev) = r.prev;
        r.prev = r.next = kNone;
    }
    void lru_append(Line line) {
        Reading& r = *lines[line].reading;
        r.prev = lru_last;
        r.next = kNone;
        (lru_last == kNone ? lru_first : lines[lru_last].reading->next) = line;
        lru_last = line;
    }
    // Forgets what the line has read of its first block; the block is read again when needed.
    void drop_reading(Line line) {
        LineState& l = lines[line];
        if (!l.reading) return;
        if (l.reading->from_memory) {
            Block& b = l.blocks[l.head];
            *b.held = std::move(l.reading->payload);
        } else {
            lru_unlink(line);
            read_held -= l.reading->payload.size();
        }
        l.reading.reset();
    }

    // Reads the line's first block (or takes its payload from memory) and places the read
    // position after the records already taken. False when the block cannot be read back.
    bool load(Line line) {
        LineState& l = lines[line];
        Block& b = l.blocks[l.head];
        auto r = std::make_unique<Reading>();
        if (b.segment == kInMemory) {
            r->payload = std::move(*b.held);
            r->from_memory = true;
        } else {
            const Segment& s = segments[b.segment];
            if (b.length > kBlockMax || b.offset > s.written || s.written - b.offset < kHeader + uint64_t(b.length))
                return false;
            const size_t need = kHeader + b.length;
            while (lru_first != kNone && read_held + need > kReadBuffersMax) drop_reading(lru_first);
            std::string data(need, '\0');
            if (!read_at(s.fd, data.data(), need, b.offset)) return false;
            if (get32(data.data()) != b.length || get32(data.data() + 4) != b.records ||
                get64(data.data() + 8) != checksum(b.length, b.records, data.data() + kHeader, b.length))
                return false;
            // Its records fill it exactly.
            size_t pos = kHeader;
            for (uint32_t i = 0; i < b.records; ++i) {
                if (need - pos < kFrame) return false;
                const uint32_t n = get32(data.data() + pos);
                if (n > need - pos - kFrame) return false;
                pos += kFrame + n;
            }
            if (pos != need) return false;
            data.erase(0, kHeader);
            r->payload = std::move(data);
            read_held += r->payload.size();
        }
        r->pos = b.taken_bytes;
        l.reading = std::move(r);
        if (!l.reading->from_memory) lru_append(line);
        return true;
    }

    // Removes the line's first block, read through or passed over.
    void finish_block(Line line) {
        LineState& l = lines[line];
        drop_reading(line);
        release_block(l.blocks[l.head]);
        l.blocks[l.head] = Block{};
        ++l.head;
        if (l.head == l.blocks.size()) {
            l.blocks.clear();
            if (l.blocks.capacity() > 64) std::vector<Block>().swap(l.blocks);
            l.head = 0;
        } else if (l.head >= 32 && l.head * 2 >= l.blocks.size()) {
            l.blocks.erase(l.blocks.begin(), l.blocks.begin() + l.head);
            l.head = 0;
        }
    }

    void forget(LineState& l, uint64_t records, uint64_t record_bytes) {
        l.records -= records;
        l.bytes -= record_bytes;
        count -= records;
        bytes -= record_bytes;
    }

    std::optional<std::string> pop(Line line) {
        LineState& l = lines[line];
        while (l.head < l.blocks.size()) {
            Block& b = l.blocks[l.head];
            // A pop that reads a file or may free a segment asks for the process id first (once a
            // block: a fork by other means than fork() is not counted).
            const bool touches_file = b.segment != kInMemory && (!l.reading || b.taken + 1 == b.records);
            if (touches_file && ::getpid() != pid) return std::nullopt;
            if (!l.reading && !load(line)) {
                const uint64_t left = b.records - b.taken;
                lost += left;
                forget(l, left, uint64_t(b.length) - b.taken_bytes);
                finish_block(line);
                continue;
            }
            Reading& r = *l.reading;
            const uint32_t n = get32(r.payload.data() + r.pos);
            std::string record(r.payload, r.pos + kFrame, n);
            r.pos += kFrame + n;
            b.taken_bytes += static_cast<uint32_t>(kFrame + n);
            forget(l, 1, kFrame + n);
            if (++b.taken == b.records) {
                finish_block(line);
            } else if (!r.from_memory && lru_last != line) {
                lru_unlink(line);
                lru_append(line);
            }
            return record;
        }
        if (l.buffer_pos < l.buffer.size()) {
            const uint32_t n = get32(l.buffer.data() + l.buffer_pos);
            std::string record(l.buffer, l.buffer_pos + kFrame, n);
            l.buffer_pos += static_cast<uint32_t>(kFrame + n);
            --l.buffer_records;
            buffered -= kFrame + n;
            forget(l, 1, kFrame + n);
            if (l.buffer_pos == l.buffer.size()) {
                std::string().swap(l.buffer);
                l.buffer_pos = 0;
                unmark_dirty(line);
            }
            return record;
        }
        return std::nullopt;
    }

    Push push(Line line, std::string_view record) {
        LineState& l = lines[line];
        if (record.size() > kRecordMax) return Push::Full;
        const uint64_t need = kFrame + record.size();
        if (budget != 0 && bytes + need > budget) return Push::Full;
        uint64_t held = l.buffer.size() - l.buffer_pos;
        if (held > 0 && held + need > kBlockMax) {
            flush_line(line);  // a block never grows past the largest
            if (failed) return Push::Failed;
        }
        if (l.buffer_pos > 0 && l.buffer_pos >= l.buffer.size() / 2) {
            l.buffer.erase(0, l.buffer_pos);
            l.buffer_pos = 0;
        }
        char frame[kFrame];
        put32(frame, static_cast<uint32_t>(record.size()));
        l.buffer.append(frame, kFrame);
        l.buffer.append(record.data(), record.size());
        ++l.buffer_records;
        mark_dirty(line);
        buffered += need;
        ++l.records;
        l.bytes += need;
        ++count;
        bytes += need;
        // Once failed, buffers stay where they are: nothing more reaches the files.
        if (!failed && l.buffer.size() - l.buffer_pos >= kFlushAt) {
            if (foreign_here()) return Push::Stored;
            flush_line(line);
        }
        if (!failed && buffered > kWriteBuffersMax && !foreign_here()) flush_largest();
        return Push::Stored;
    }

    void drop(Line line) {
        LineState& l = lines[line];
        drop_reading(line);
        for (size_t i = l.head; i < l.blocks.size(); ++i) release_block(l.blocks[i]);
        buffered -= l.buffer.size() - l.buffer_pos;
        unmark_dirty(line);
        count -= l.records;
        bytes -= l.bytes;
        l = LineState{};
        free_lines.push_back(line);
    }

    void close_all() {
        for (Segment& s : segments)
            if (s.fd >= 0) ::close(s.fd);
        segments.clear();
        free_segments.clear();
        current = kNone;
        open_files = 0;
        lines.clear();
        free_lines.clear();
        dirty.clear();
        lru_first = lru_last = kNone;
        count = bytes = buffered = read_held = 0;
    }
};

SpillStore::SpillStore(std::string folder, uint64_t budget) : impl_(new Impl(std::move(folder), budget)) {}

SpillStore::~SpillStore() {
    // In a forked child this only closes the child's copies of the descriptors: the parent's
    // files are neither read nor written.
    impl_->close_all();
    delete impl_;
}

SpillStore::Line SpillStore::open_line() {
    Impl& s = *impl_;
    Line line;
    if (!s.free_lines.empty()) {
        line = s.free_lines.back();
        s.free_lines.pop_back();
    } else {
        if (s.lines.size() >= kNone) throw std::length_error("too many lines in the crawl's spill store");
        line = static_cast<Line>(s.lines.size());
        s.lines.emplace_back();
    }
    s.lines[line].open = true;
    return line;
}

void SpillStore::drop_line(Line line) {
    Impl& s = *impl_;
    if (s.closed || s.foreign_here()) return;
    s.at(line);
    s.drop(line);
}

SpillStore::Push SpillStore::push(Line line, std::string_view record) {
    Impl& s = *impl_;
    if (s.closed || s.failed || s.foreign()) return Push::Failed;
    s.at(line);
    return s.push(line, record);
}

std::optional<std::string> SpillStore::pop(Line line) {
    Impl& s = *impl_;
    if (s.closed || s.foreign()) return std::nullopt;
    s.at(line);
    return s.pop(line);
}

uint64_t SpillStore::size(Line line) const {
    Impl& s = *impl_;
    if (s.closed) return 0;
    return s.at(line).records;
}

uint64_t SpillStore::count() const { return impl_->count; }
uint64_t SpillStore::bytes() const { return impl_->bytes; }
uint64_t SpillStore::lost() const { return impl_->lost; }
bool SpillStore::failed() const { return impl_->failed || impl_->closed || impl_->foreign(); }

const std::string& SpillStore::failure() const {
    static const std::string closed = "the crawl's spill store is closed";
    static const std::string forked = "the crawl's spill store belongs to the process that made it, not to this fork";
    if (!impl_->failure.empty()) return impl_->failure;
    if (impl_->closed) return closed;
    if (impl_->foreign()) return forked;
    return impl_->failure;
}

size_t SpillStore::files() const { return impl_->open_files; }

void SpillStore::close() {
    impl_->close_all();
    impl_->closed = true;
}

}  // namespace orvant::crawl
