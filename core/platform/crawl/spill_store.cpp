#include "platform/crawl/spill_store.h"

#include "platform/crawl/unnamed_file.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <pthread.h>
#include <stdexcept>
#include <unistd.h>
#include <utility>
#include <vector>

// On disk, a segment is a run of blocks, each the records of one line one after the other, each
// record sealed on its own: its length (four bytes, little-endian), its bytes encrypted with
// AES-256-GCM and the 16-byte tag. The key is drawn at random when the store is made and lives
// only in its memory; a record's nonce is its serial number, given in order as its block is
// written, which the store keeps for the block's first record; the length is authenticated with
// it. So the files show nothing of what they hold, and a record read back is taken only when it
// is the very record expected there, unchanged.
//
// A record is read alone: the store knows the length of a line's next record (the block's first
// from memory, each next one from the four bytes read after the record before it), so it reads that
// record and those four bytes, whatever the number of lines read in turn; a line read on its own
// reads ahead in its block. Read bytes are given back to the file system as they are read: the
// store punches out (in batches) every page of a segment that holds only read or dropped bytes, so
// the space held follows the records that wait. A segment whose blocks are all read is closed; the
// one being written is cut back to nothing and written again.
//
// A record that cannot be read back (an I/O error, damaged or missing bytes) takes with it the
// records after it in its block, whose place can no longer be trusted; the next block is read.

namespace orvant::crawl {
namespace {

constexpr size_t kFrame = 4;  // a record's length, before its bytes (on disk and in memory)
constexpr size_t kTag = 16;   // a sealed record's tag, after its bytes
constexpr size_t kSealed = kFrame + kTag;  // what sealing adds to a record's bytes on disk
constexpr size_t kNonce = 12;
constexpr size_t kKey = 32;
// A line's write buffer becomes a block at this size.
constexpr size_t kFlushAt = 64 * 1024;
// All write buffers together: past this, the largest go to disk until half of it is left.
constexpr uint64_t kWriteBuffersMax = 4 * 1024 * 1024;
// A segment takes no more blocks once it holds this much.
constexpr uint64_t kSegmentBytes = 32 * 1024 * 1024;
// A segment the file-size limit stops once it holds this much is left for a new one; one that it
// stops before fails the store (a limit that small is met as a full disk).
constexpr uint64_t kSegmentLeast = kSegmentBytes / 4;
// The blocks of several lines go to the file in one write of at most about this much.
constexpr size_t kBatchBytes = 1024 * 1024;
// The largest block, and so the largest record.
constexpr uint64_t kBlockMax = uint64_t(1) << 30;
constexpr uint64_t kRecordMax = kBlockMax - kFrame;
// The unit the file system frees space in.
constexpr uint64_t kPage = 4096;
// Pages to punch out of a segment are gathered until there are this many bytes of them.
constexpr uint64_t kPunchBatch = 256 * 1024;
// A line read on its own reads ahead in its block: a window that starts at this, doubles each
// time it is read through (up to the largest), and closes once it is taken back before it was:
// so a line read alone costs few reads, and many lines read in turn read each record alone.
constexpr uint32_t kAheadFirst = 4096;
constexpr uint32_t kAheadMost = 64 * 1024;
constexpr size_t kAheads = 32;  // windows held at once, all lines together
// Where the file system cannot punch out read pages, a segment of at least this much whose records
// that wait take less than a quarter of it has them moved to the segment being written.
constexpr uint64_t kCompactLeast = 1024 * 1024;

constexpr uint32_t kNone = UINT32_MAX;
constexpr uint32_t kInMemory = UINT32_MAX;  // a block whose write failed: its records stay in memory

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
uint32_t get32(const char* p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

// Seals and opens records under one random key.
class Seal {
public:
    Seal() {
        unsigned char key[kKey];
        if (RAND_bytes(key, sizeof key) != 1) throw std::runtime_error("no random key for the crawl's spill store");
        enc_ = EVP_CIPHER_CTX_new();
        dec_ = EVP_CIPHER_CTX_new();
        const bool ok = enc_ && dec_ && EVP_EncryptInit_ex(enc_, EVP_aes_256_gcm(), nullptr, key, nullptr) == 1 &&
                        EVP_DecryptInit_ex(dec_, EVP_aes_256_gcm(), nullptr, key, nullptr) == 1;
        OPENSSL_cleanse(key, sizeof key);
        if (!ok) {
            EVP_CIPHER_CTX_free(enc_);
            EVP_CIPHER_CTX_free(dec_);
            throw std::runtime_error("the crawl's spill store cannot set up its cipher");
        }
    }
    ~Seal() {
        EVP_CIPHER_CTX_free(enc_);  // clears the key schedule
        EVP_CIPHER_CTX_free(dec_);
    }
    Seal(const Seal&) = delete;
    Seal& operator=(const Seal&) = delete;

    // Appends record `serial` (its length, its sealed bytes, the tag) to `out`.
    void seal(uint64_t serial, std::string_view record, std::string& out) {
        const size_t at = out.size();
        out.resize(at + kFrame + record.size() + kTag);
        char* p = out.data() + at;
        put32(p, static_cast<uint32_t>(record.size()));
        unsigned char nonce[kNonce];
        make_nonce(serial, nonce);
        int n = 0;
        unsigned char* body = reinterpret_cast<unsigned char*>(p + kFrame);
        bool ok = EVP_EncryptInit_ex(enc_, nullptr, nullptr, nullptr, nonce) == 1 &&
                  EVP_EncryptUpdate(enc_, nullptr, &n, reinterpret_cast<unsigned char*>(p), kFrame) == 1 &&
                  (record.empty() || EVP_EncryptUpdate(enc_, body, &n, reinterpret_cast<const unsigned char*>(record.data()),
                                                       static_cast<int>(record.size())) == 1) &&
                  EVP_EncryptFinal_ex(enc_, body + record.size(), &n) == 1 &&
                  EVP_CIPHER_CTX_ctrl(enc_, EVP_CTRL_GCM_GET_TAG, kTag, body + record.size()) == 1;
        if (!ok) throw std::runtime_error("the crawl's spill store could not seal a record");
    }
    // The record sealed as `serial` in `unit` (its length, sealed bytes and tag); false when it is
    // not that record unchanged.
    bool open(uint64_t serial, const char* unit, uint32_t length, std::string& out) {
        unsigned char nonce[kNonce];
        make_nonce(serial, nonce);
        out.resize(length);
        int n = 0;
        const unsigned char* body = reinterpret_cast<const unsigned char*>(unit + kFrame);
        unsigned char tag[kTag];
        std::memcpy(tag, body + length, kTag);
        return EVP_DecryptInit_ex(dec_, nullptr, nullptr, nullptr, nonce) == 1 &&
               EVP_DecryptUpdate(dec_, nullptr, &n, reinterpret_cast<const unsigned char*>(unit), kFrame) == 1 &&
               (length == 0 || EVP_DecryptUpdate(dec_, reinterpret_cast<unsigned char*>(out.data()), &n, body,
                                                 static_cast<int>(length)) == 1) &&
               EVP_CIPHER_CTX_ctrl(dec_, EVP_CTRL_GCM_SET_TAG, kTag, tag) == 1 &&
               EVP_DecryptFinal_ex(dec_, reinterpret_cast<unsigned char*>(out.data()) + length, &n) == 1;
    }

private:
    static void make_nonce(uint64_t serial, unsigned char* nonce) {
        std::memset(nonce, 0, kNonce);
        for (int i = 0; i < 8; ++i) nonce[i] = static_cast<unsigned char>((serial >> (8 * i)) & 0xff);
    }
    EVP_CIPHER_CTX* enc_ = nullptr;
    EVP_CIPHER_CTX* dec_ = nullptr;
};

}  // namespace

struct SpillStore::Impl {
    struct Block {
        // Of the next record to read and of the block's end: offsets in the segment, or in `held`.
        uint64_t at = 0, end = 0;
        uint64_t serial = 0;          // of the block's first record
        uint64_t bytes = 0;           // its records' bytes, 4 more for each (as `bytes` counts them)
        uint64_t taken_bytes = 0;     // those of the records already popped
        uint32_t segment = kInMemory;
        uint32_t records = 0;
        uint32_t taken = 0;           // records already popped
        uint32_t next = 0;            // the length of the next record, read with the one before it
        std::unique_ptr<std::string> held;  // the records (length, bytes), for a block in memory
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
        uint32_t window = kAheadFirst;  // what the next read of its block reads at least
        uint32_t ahead = kNone;         // its window in `aheads`
        bool open = false;
    };
    // Bytes of a line's first block read ahead of what it took.
    struct Ahead {
        Line line = kNone;
        uint32_t segment = kNone;
        uint64_t serial = 0;  // of the block
        uint64_t at = 0;      // where `bytes` start in the segment
        std::string bytes;
    };
    struct Segment {
        int fd = -1;
        uint64_t written = 0;
        uint64_t punched = 0;  // bytes given back to the file system
        uint64_t live = 0;     // blocks not yet read through nor dropped
        uint64_t dead_bytes = 0;            // bytes read or dropped
        std::map<uint64_t, uint64_t> dead;  // runs of them: start -> end (while pages are punched)
        std::vector<std::pair<uint64_t, uint64_t>> punch;  // whole dead pages not yet punched out
        uint64_t punch_bytes = 0;
        bool due = false;                   // in `to_compact`
    };
    struct Pending {
        Line line;
        std::string payload;  // the records, each its length and its bytes
        uint32_t records;
    };

    std::string folder;
    uint64_t budget;
    std::vector<MadeFolder>* remade;  // where a folder made again is noted; null: none is made
    pid_t pid = ::getpid();
    uint64_t forks_at = fork_count();
    Seal seal;

    std::vector<LineState> lines;
    std::vector<Line> free_lines;
    std::vector<Line> dirty;  // lines whose write buffer holds records
    std::vector<Segment> segments;
    std::vector<uint32_t> free_segments;
    uint32_t current = kNone;  // the segment written to
    size_t open_files = 0;

    uint64_t count = 0, bytes = 0, lost = 0;
    uint64_t buffered = 0;          // bytes in all write buffers
    uint64_t buffered_records = 0;  // records in them
    uint64_t file_space = 0;        // bytes the files hold: written and not given back
    uint64_t serial = 0;            // of the last record sealed
    bool can_punch = true;
    std::vector<uint32_t> to_compact;  // segments whose waiting records are to move
    bool failed = false, closed = false;
    std::string failure;
    std::string batch;
    std::string unit;  // a record as read from its file
    std::vector<Ahead> aheads;
    size_t next_ahead = 0;  // the window to take back next when all are held
    uint64_t pops = 0;
    Line last_read = kNone;  // the line whose record was read from a file last

    Impl(std::string f, uint64_t b, std::vector<MadeFolder>* r)
        : folder(f.empty() ? std::string(".") : std::move(f)), budget(b), remade(r) {}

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

    // What the store holds against its budget: the files' space, and what the write buffers will
    // take there.
    uint64_t space() const { return file_space + buffered + buffered_records * kTag; }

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
    // Takes the line's buffered records out as the records of one block.
    Pending take_buffer(Line line) {
        LineState& l = lines[line];
        Pending p{line, {}, l.buffer_records};
        if (l.buffer_pos == 0) {
            p.payload = std::move(l.buffer);
        } else {
            p.payload.assign(l.buffer, l.buffer_pos, std::string::npos);
        }
        buffered -= p.payload.size();
        buffered_records -= l.buffer_records;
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
        retire_current();
        // The folder is the caller's: a missing one (unless it is to be made again) is a failure
        // to write, met as a full disk is.
        const int fd = open_unnamed_file(folder, remade);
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
        segments[id] = Segment{};
        segments[id].fd = fd;
        ++open_files;
        current = id;
        return id;
    }
    // The segment being written takes no more blocks.
    void retire_current() {
        if (current == kNone) return;
        const uint32_t old = current;
        current = kNone;
        if (segments[old].live == 0) close_segment(old);
    }
    void close_segment(uint32_t id) {
        Segment& s = segments[id];
        if (s.due) to_compact.erase(std::find(to_compact.begin(), to_compact.end(), id));
        ::close(s.fd);
        file_space -= s.written - s.punched;
        s = Segment{};
        free_segments.push_back(id);
        --open_files;
    }

    // Notes that the segment's bytes [a, b) are read or dropped, and gives back to the file system
    // each page that holds nothing else now (once: a page whose last bytes were already dead was
    // given back then).
    void mark_dead(uint32_t id, uint64_t a, uint64_t b) {
        Segment& s = segments[id];
        if (a >= b) return;
        s.dead_bytes += b - a;
        if (!can_punch) {
            if (!s.due && s.written >= kCompactLeast && (s.written - s.dead_bytes) * 4 < s.written) {
                s.due = true;
                to_compact.push_back(id);
            }
            return;
        }
        uint64_t lo = a, hi = b;
        auto next = s.dead.upper_bound(a);
        if (next != s.dead.begin()) {
            auto prev = std::prev(next);
            if (prev->second >= a) {
                lo = prev->first;
                hi = std::max(hi, prev->second);
                s.dead.erase(prev);
            }
        }
        while (next != s.dead.end() && next->first <= hi) {
            hi = std::max(hi, next->second);
            next = s.dead.erase(next);
        }
        s.dead.emplace(lo, hi);
        const uint64_t from = std::max((lo + kPage - 1) / kPage * kPage, a / kPage * kPage);
        const uint64_t to = std::min(hi / kPage * kPage, (b + kPage - 1) / kPage * kPage);
        if (from >= to) return;
        if (!s.punch.empty() && s.punch.back().second == from)
            s.punch.back().second = to;
        else
            s.punch.emplace_back(from, to);
        s.punch_bytes += to - from;
        if (s.punch_bytes >= kPunchBatch) punch_out(id);
    }

    // Gives the gathered dead pages of the segment back to the file system.
    void punch_out(uint32_t id) {
        Segment& s = segments[id];
        std::vector<std::pair<uint64_t, uint64_t>> runs;
        runs.swap(s.punch);
        s.punch_bytes = 0;
        for (const auto& [from, to] : runs) {
            if (::fallocate(s.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from),
                            static_cast<off_t>(to - from)) == 0) {
                s.punched += to - from;
                file_space -= to - from;
            } else if (errno == EOPNOTSUPP || errno == ENOSYS) {
                compact_instead();
                return;
            }
        }
    }

    // From now on, space is given back by moving what waits out of mostly read segments.
    void compact_instead() {
        can_punch = false;
        for (Segment& seg : segments) {
            std::map<uint64_t, uint64_t>().swap(seg.dead);
            std::vector<std::pair<uint64_t, uint64_t>>().swap(seg.punch);
            seg.punch_bytes = 0;
        }
    }

    // Moves the waiting records of the segments due to the segment being written (whole blocks, as
    // they are: their seals do not depend on where they are), and closes them.
    void compact() {
        while (!to_compact.empty() && !failed) {
            const uint32_t id = to_compact.back();
            to_compact.pop_back();
            segments[id].due = false;
            if (segments[id].fd < 0) continue;  // closed meanwhile
            if (id == current) retire_current();
            // Windows are of where blocks were: none is kept across a move.
            for (Line line = 0; line < lines.size(); ++line) release_ahead(line, false);
            if (segments[id].fd < 0) continue;
            struct Move {
                Line line;
                size_t block;
                uint64_t at;  // in the batch
            };
            std::vector<Move> moves;
            for (Line line = 0; line < lines.size(); ++line) {
                const LineState& l = lines[line];
                for (size_t i = l.head; i < l.blocks.size(); ++i)
                    if (l.blocks[i].segment == id) moves.push_back({line, i, 0});
            }
            size_t i = 0;
            while (i < moves.size()) {
                size_t j = i;
                batch.clear();
                while (j < moves.size()) {
                    const Block& b = lines[moves[j].line].blocks[moves[j].block];
                    if (j > i && batch.size() + (b.end - b.at) > kBatchBytes) break;
                    moves[j].at = batch.size();
                    batch.resize(batch.size() + (b.end - b.at));
                    // Bytes that cannot be read stay where they are: their records are lost when read.
                    if (!read_at(segments[id].fd, batch.data() + moves[j].at, b.end - b.at, b.at)) return;
                    ++j;
                }
                uint64_t at = 0;
                const uint32_t seg = append_batch(at);
                if (seg == kNone) return;
                for (size_t k = i; k < j; ++k) {
                    Block& b = lines[moves[k].line].blocks[moves[k].block];
                    const uint64_t size = b.end - b.at;
                    segments[id].dead_bytes += size;
                    b.segment = seg;
                    b.at = at + moves[k].at;
                    b.end = b.at + size;
                    ++segments[seg].live;
                    --segments[id].live;
                }
                i = j;
            }
            if (segments[id].live == 0) close_segment(id);
            if (batch.capacity() > 2 * kBatchBytes) std::string().swap(batch);
        }
    }

    void release_block(const Block& b) {
        if (b.segment == kInMemory) return;
        mark_dead(b.segment, b.at, b.end);
        Segment& s = segments[b.segment];
        if (--s.live > 0) return;
        if (b.segment == current && !failed && ::ftruncate(s.fd, 0) == 0) {
            // The one being written: its space freed, its descriptor kept.
            file_space -= s.written - s.punched;
            s.written = s.punched = s.dead_bytes = s.punch_bytes = 0;
            s.dead.clear();
            s.punch.clear();
            return;
        }
        if (b.segment == current) current = kNone;
        close_segment(b.segment);
    }

    // Writes `batch` at the end of the segment being written (in a new one once the file-size
    // limit stops it); `at` gets where it starts. kNone when the store fails.
    uint32_t append_batch(uint64_t& at) {
        uint32_t seg = failed ? kNone : writable_segment();
        while (seg != kNone) {
            Segment& s = segments[seg];
            if (write_at(s.fd, batch.data(), batch.size(), s.written)) {
                at = s.written;
                s.written += batch.size();
                file_space += batch.size();
                return seg;
            }
            const int err = errno;
            if (err == EFBIG && s.written >= kSegmentLeast) {
                // The file-size limit: this segment is done (the part of the batch it took cut
                // off), the next one takes the blocks.
                if (::ftruncate(s.fd, static_cast<off_t>(s.written)) != 0) {
                    // Left as it is: the bytes past the written length are never read.
                }
                retire_current();
                seg = writable_segment();
                continue;
            }
            fail(err, "writing");
            return kNone;
        }
        return kNone;
    }

    // Appends each pending block to its line: sealed to the files while they take writes, in
    // memory once they do not.
    void write_blocks(std::vector<Pending>& pending) {
        std::vector<std::pair<uint64_t, uint64_t>> at;  // each block's place in the batch, and its serial
        size_t i = 0;
        while (i < pending.size()) {
            size_t j = i;
            batch.clear();
            at.clear();
            while (j < pending.size() &&
                   (j == i || batch.size() + pending[j].payload.size() + pending[j].records * kTag <= kBatchBytes)) {
                const Pending& p = pending[j];
                at.emplace_back(batch.size(), serial + 1);
                for (size_t pos = 0; pos < p.payload.size();) {
                    const uint32_t n = get32(p.payload.data() + pos);
                    seal.seal(++serial, std::string_view(p.payload).substr(pos + kFrame, n), batch);
                    pos += kFrame + n;
                }
                ++j;
            }
            uint64_t start = 0;
            const uint32_t seg = append_batch(start);
            if (seg != kNone) {
                for (size_t k = i; k < j; ++k) {
                    Pending& p = pending[k];
                    Block b;
                    b.at = start + at[k - i].first;
                    b.end = start + (k + 1 < j ? at[k + 1 - i].first : batch.size());
                    b.serial = at[k - i].second;
                    b.segment = seg;
                    b.records = p.records;
                    b.bytes = p.payload.size();
                    b.next = get32(p.payload.data());
                    lines[p.line].blocks.push_back(std::move(b));
                }
                segments[seg].live += j - i;
            } else {
                for (size_t k = i; k < j; ++k) {
                    Pending& p = pending[k];
                    Block b;
                    b.records = p.records;
                    b.bytes = p.payload.size();
                    b.end = p.payload.size();
                    b.held = std::make_unique<std::string>(std::move(p.payload));
                    lines[p.line].blocks.push_back(std::move(b));
                }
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

    // ---- reading

    // Removes the line's first block, read through or passed over.
    void finish_block(Line line) {
        LineState& l = lines[line];
        if (l.ahead != kNone) {
            release_ahead(line, false);  // read through: the next window is larger
            if (l.window != 0) l.window = std::min<uint32_t>(kAheadMost, 2 * l.window);
        }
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

    // Lets go of the line's window; `early`: before it was read through, so the line reads
    // records alone from now on.
    void release_ahead(Line line, bool early) {
        LineState& l = lines[line];
        if (l.ahead == kNone) return;
        Ahead& a = aheads[l.ahead];
        a.line = kNone;
        std::string().swap(a.bytes);
        l.ahead = kNone;
        if (early) l.window = 0;
    }

    // The `size` bytes at the read position of the line's first block `b`: from its window, or
    // read from the file (with a window ahead when the line reads ahead). Null when they cannot
    // be read.
    const char* fetch(Line line, const Block& b, uint64_t size) {
        LineState& l = lines[line];
        if (l.ahead != kNone) {
            const Ahead& a = aheads[l.ahead];
            if (a.segment == b.segment && a.serial == b.serial && b.at >= a.at && b.at + size <= a.at + a.bytes.size())
                return a.bytes.data() + (b.at - a.at);
            // Read through (or no longer of the first block): the next window is larger.
            release_ahead(line, false);
            if (l.window != 0) l.window = std::min<uint32_t>(kAheadMost, 2 * l.window);
        }
        const uint64_t want = std::min<uint64_t>(b.end - b.at, std::max<uint64_t>(size, l.window));
        if (want <= size) {
            unit.resize(size);
            if (!read_at(segments[b.segment].fd, unit.data(), size, b.at)) return nullptr;
            return unit.data();
        }
        if (aheads.size() < kAheads) {
            l.ahead = static_cast<uint32_t>(aheads.size());
            aheads.emplace_back();
        } else {
            const size_t i = next_ahead;
            next_ahead = (next_ahead + 1) % kAheads;
            if (aheads[i].line != kNone) release_ahead(aheads[i].line, true);
            l.ahead = static_cast<uint32_t>(i);
        }
        Ahead& a = aheads[l.ahead];
        a.line = line;
        a.segment = b.segment;
        a.serial = b.serial;
        a.at = b.at;
        a.bytes.resize(want);
        if (!read_at(segments[b.segment].fd, a.bytes.data(), want, b.at)) {
            release_ahead(line, false);
            return nullptr;
        }
        return a.bytes.data();
    }

    // The next record of the line's first block `b`, read from its file: that record and the
    // length of the one after it. Nothing when it cannot be read back as it was written.
    std::optional<std::string> read_record(Line line, Block& b) {
        const bool more = b.taken + 1 < b.records;
        const uint64_t size = kSealed + uint64_t(b.next) + (more ? kFrame : 0);
        if (b.at > b.end || b.end - b.at < size) return std::nullopt;
        const char* unit_at = fetch(line, b, size);
        if (unit_at == nullptr || get32(unit_at) != b.next) return std::nullopt;
        std::string record;
        if (!seal.open(b.serial + b.taken, unit_at, b.next, record)) return std::nullopt;
        const uint64_t from = b.at;
        b.at += kSealed + b.next;
        b.next = more ? get32(unit_at + size - kFrame) : 0;
        mark_dead(b.segment, from, b.at);
        if (unit.capacity() > 2 * kBatchBytes) std::string().swap(unit);
        return record;
    }

    std::optional<std::string> pop(Line line) {
        LineState& l = lines[line];
        while (l.head < l.blocks.size()) {
            Block& b = l.blocks[l.head];
            std::optional<std::string> record;
            if (b.segment == kInMemory) {
                const uint32_t n = get32(b.held->data() + b.at);
                record.emplace(*b.held, b.at + kFrame, n);
                b.at += kFrame + n;
            } else {
                // A fork by other means than fork(), asked once a block and now and then.
                if ((b.taken == 0 || b.taken + 1 == b.records || (++pops & 63) == 0) && ::getpid() != pid)
                    return std::nullopt;
                // A line read again right after itself reads ahead again.
                if (l.window == 0 && last_read == line) l.window = kAheadFirst;
                last_read = line;
                record = read_record(line, b);
                if (!record) {
                    // This record and those after it in the block are lost; the next block is read.
                    const uint64_t left = b.records - b.taken;
                    lost += left;
                    forget(l, left, b.bytes - b.taken_bytes);
                    finish_block(line);
                    continue;
                }
            }
            b.taken_bytes += kFrame + record->size();
            forget(l, 1, kFrame + record->size());
            if (++b.taken == b.records) finish_block(line);
            return record;
        }
        if (l.buffer_pos < l.buffer.size()) {
            const uint32_t n = get32(l.buffer.data() + l.buffer_pos);
            std::string record(l.buffer, l.buffer_pos + kFrame, n);
            l.buffer_pos += static_cast<uint32_t>(kFrame + n);
            --l.buffer_records;
            --buffered_records;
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
        if (budget != 0 && space() + need + kTag > budget) return Push::Full;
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
        ++buffered_records;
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
        release_ahead(line, false);
        for (size_t i = l.head; i < l.blocks.size(); ++i) release_block(l.blocks[i]);
        buffered -= l.buffer.size() - l.buffer_pos;
        buffered_records -= l.buffer_records;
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
        aheads.clear();
        to_compact.clear();
        count = bytes = buffered = buffered_records = file_space = 0;
    }
};

SpillStore::SpillStore(std::string folder, uint64_t budget, std::vector<MadeFolder>* remade)
    : impl_(new Impl(std::move(folder), budget, remade)) {}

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
    if (!s.to_compact.empty()) s.compact();
}

void SpillStore::compact_instead_of_punching() { impl_->compact_instead(); }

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
    std::optional<std::string> record = s.pop(line);
    if (!s.to_compact.empty() && ::getpid() == s.pid) s.compact();
    return record;
}

uint64_t SpillStore::size(Line line) const {
    Impl& s = *impl_;
    if (s.closed) return 0;
    return s.at(line).records;
}

uint64_t SpillStore::count() const { return impl_->count; }
uint64_t SpillStore::bytes() const { return impl_->bytes; }
uint64_t SpillStore::space() const { return impl_->space(); }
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
