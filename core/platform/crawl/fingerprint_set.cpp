/*
 * Keeps a set of 16-byte keys taken from fingerprints. New keys go into an open-addressed table
 * kept at most half full. Once the table reaches its bound and a spill folder is given, spill
 * sorts the table into a run appended to an unnamed file, and then empties the table. Each run
 * keeps in memory only a Bloom filter and every 256th key. contains and insert look in the table
 * first and then in every run. The all-zero key, which marks an empty slot, is held in a flag
 * instead.
 */
#include "platform/crawl/fingerprint_set.h"

#include "platform/crawl/unnamed_file.h"
#include "utils/file_utils.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace orvant::crawl {
namespace {

// 256 keys of 16 bytes each make 4,096 bytes, so a lookup reads at most one such block.
constexpr size_t kBlockKeys = 256;  // a block of a run: 4 KiB
constexpr unsigned kBloomHashes = 7;
constexpr uint64_t kBloomBitsPerKey = 10;

[[noreturn]] void fail_io(const std::string& path) { throw utils::FileError(errno, path); }

// Double hashing: the step k.b | 1 is odd, so it is never zero. With bits 64, a 5 and b 2, the
// bits are 5, 8, 11, and so on. Overflow in the product wraps, as unsigned arithmetic does.
uint64_t bloom_bit(const FingerprintSet::Key& k, unsigned i, uint64_t bits) {
    return (k.a + i * (k.b | 1)) % bits;
}

}  // namespace

FingerprintSet::FingerprintSet(std::string spill_parent, size_t memory_entries, std::vector<MadeFolder>* remade)
    : spill_parent_(std::move(spill_parent)), remade_(remade), memory_entries_(std::max<size_t>(memory_entries, 16)) {}

FingerprintSet::~FingerprintSet() {
    for (int fd : fds_) ::close(fd);
}

// Reads the first 16 bytes of fp, so callers must pass at least that many.
FingerprintSet::Key FingerprintSet::key_of(std::string_view fp) {
    Key k;
    std::memcpy(&k.a, fp.data(), 8);
    std::memcpy(&k.b, fp.data() + 8, 8);
    return k;
}

bool FingerprintSet::in_table(const Key& k) const {
    if (slots_.empty()) return false;
    const size_t mask = slots_.size() - 1;
    // Linear probing from the low bits of a. The loop always ends because put keeps at least half
    // the slots empty.
    for (size_t i = static_cast<size_t>(k.a) & mask;; i = (i + 1) & mask) {
        const Key& s = slots_[i];
        if (s.empty()) return false;
        if (s == k) return true;
    }
}

bool FingerprintSet::in_runs(const Key& k) {
    for (const Run& r : runs_) {
        const uint64_t bits = r.bloom.size() * 64;
        bool maybe = true;
        for (unsigned i = 0; i < kBloomHashes && maybe; ++i) {
            const uint64_t bit = bloom_bit(k, i, bits);
            maybe = (r.bloom[bit / 64] >> (bit % 64)) & 1;
        }
        if (!maybe) continue;
        // The first fence greater than k ends the only block that could hold k. If that is the
        // first fence, k sorts before the whole run.
        auto f = std::upper_bound(r.fences.begin(), r.fences.end(), k);
        if (f == r.fences.begin()) continue;
        const size_t block = static_cast<size_t>(f - r.fences.begin()) - 1;
        const uint64_t first = block * kBlockKeys;
        // The last block may be partial. With count 1000, block 3 starts at key 768 and holds 232
        // keys.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kBlockKeys, r.count - first));
        Key keys[kBlockKeys];
        if (!read_at(r.fd, keys, n * sizeof(Key), r.offset + first * sizeof(Key))) fail_io(spill_parent_);
        if (std::binary_search(keys, keys + n, k)) return true;
    }
    return false;
}

void FingerprintSet::grow() {
    std::vector<Key> old = std::move(slots_);
    // Sizes start at 1024 and double, so they stay powers of two and the mask replaces a modulo.
    slots_.assign(old.empty() ? 1024 : old.size() * 2, Key{});
    const size_t mask = slots_.size() - 1;
    for (const Key& k : old) {
        if (k.empty()) continue;
        size_t i = static_cast<size_t>(k.a) & mask;
        while (!slots_[i].empty()) i = (i + 1) & mask;
        slots_[i] = k;
    }
}

void FingerprintSet::put(const Key& k) {
    // With 1024 slots, the 512th key fits, since 512 * 2 is not more than 1024. The 513th key
    // grows the table to 2048 first.
    if ((in_table_ + 1) * 2 > slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    size_t i = static_cast<size_t>(k.a) & mask;
    while (!slots_[i].empty()) i = (i + 1) & mask;
    slots_[i] = k;
    ++in_table_;
}

void FingerprintSet::spill() {
    if (fd_ < 0 || fd_pid_ != ::getpid()) {
        // The first run, or the first of a forked child, whose runs must not go into the
        // parent's file (it reads the runs it had before from that file all the same).
        const int fd = open_unnamed_file(spill_parent_, remade_);
        if (fd < 0) fail_io(spill_parent_);
        fds_.push_back(fd);
        fd_ = fd;
        fd_pid_ = ::getpid();
        fd_end_ = 0;
    }
    std::vector<Key> keys;
    keys.reserve(in_table_);
    for (const Key& k : slots_)
        if (!k.empty()) keys.push_back(k);
    std::sort(keys.begin(), keys.end());
    Run r;
    r.fd = fd_;
    r.offset = fd_end_;
    r.count = keys.size();
    // The bit count is rounded up to whole 64-bit words. For 1000 keys, 10,000 bits become 10,048
    // bits in 157 words.
    const uint64_t bits = std::max<uint64_t>(64, (r.count * kBloomBitsPerKey + 63) / 64 * 64);
    r.bloom.assign(bits / 64, 0);
    for (size_t j = 0; j < keys.size(); ++j) {
        for (unsigned i = 0; i < kBloomHashes; ++i) {
            const uint64_t bit = bloom_bit(keys[j], i, bits);
            r.bloom[bit / 64] |= uint64_t(1) << (bit % 64);
        }
        // Each fence is the first key of a block. in_runs uses the fences to pick a block with one
        // binary search.
        if (j % kBlockKeys == 0) r.fences.push_back(keys[j]);
    }
    // Written at the end of what the file holds: a write that fails half-way is written over by
    // the next run, the table kept until then.
    const size_t size = keys.size() * sizeof(Key);
    if (!write_at(fd_, keys.data(), size, fd_end_)) fail_io(spill_parent_);
    // fd_end_ advances only after a full write, so a failed run leaves no record behind. The throw
    // also skips clearing the table.
    fd_end_ += size;
    runs_.push_back(std::move(r));
    // The slots are cleared but keep their size, so the table does not grow again from 1024.
    std::fill(slots_.begin(), slots_.end(), Key{});
    in_table_ = 0;
}

bool FingerprintSet::contains(std::string_view fp) {
    const Key k = key_of(fp);
    // The all-zero key cannot sit in the table, where it would read as an empty slot.
    if (k.empty()) return has_zero_;
    return in_table(k) || in_runs(k);
}

bool FingerprintSet::insert(std::string_view fp) {
    const Key k = key_of(fp);
    if (k.empty()) {
        if (has_zero_) return false;
        has_zero_ = true;
        ++size_;
        return true;
    }
    if (in_table(k) || in_runs(k)) return false;
    // The spill comes before put, so a failed spill throws before the new key is added or counted.
    // Without a folder, the table keeps growing.
    if (in_table_ >= memory_entries_ && !spill_parent_.empty()) spill();
    put(k);
    ++size_;
    return true;
}

}  // namespace orvant::crawl
