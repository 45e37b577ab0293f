// The fingerprints the crawl's duplicate filter has seen. The newest stand in one open-addressed
// table of 16-byte keys (the first 16 bytes of a SHA-1 fingerprint stand for it: two requests
// would need a 128-bit collision to be taken for one). Past `memory_entries` of them, with a spill
// folder given, the table goes to disk as a sorted run and starts empty again; a run keeps in
// memory only a Bloom filter (10 bits a key) and the first key of each block, so a lookup reads
// the run's file only when its filter matches. Memory stays bounded however many requests a crawl
// sees. The runs go one after another into a file opened without a name (see unnamed_file.h):
// nothing of them can be reached by name, and the system frees them with the set or the process,
// however it ends. A forked child that spills writes a file of its own, never the parent's.
#pragma once

#include "platform/crawl/unnamed_file.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvant::crawl {

class FingerprintSet {
public:
    // The keys the table holds before it goes to disk, unless told otherwise.
    static constexpr size_t kMemoryEntries = size_t(1) << 20;

    // `spill_parent`: the folder where the file of the set's runs lives, once it needs one; empty:
    // the set stays in memory whatever it holds. Given `remade`, that folder is made again when it
    // is found missing as the file is opened, and noted there (see open_unnamed_file).
    explicit FingerprintSet(std::string spill_parent = "", size_t memory_entries = kMemoryEntries,
                            std::vector<MadeFolder>* remade = nullptr);
    ~FingerprintSet();
    FingerprintSet(const FingerprintSet&) = delete;
    FingerprintSet& operator=(const FingerprintSet&) = delete;

    // True when `fp` (at least 16 bytes) was not in the set and is now. Throws utils::FileError
    // (its errno's text and the spill folder) when a run cannot be written or read; a run that
    // could not be written leaves the set as it was, and the next insert tries again.
    bool insert(std::string_view fp);
    bool contains(std::string_view fp);
    uint64_t size() const { return size_; }
    size_t runs() const { return runs_.size(); }

    struct Key {
        uint64_t a = 0, b = 0;
        bool operator<(const Key& o) const { return a != o.a ? a < o.a : b < o.b; }
        bool operator==(const Key& o) const { return a == o.a && b == o.b; }
        bool empty() const { return a == 0 && b == 0; }
    };

private:
    struct Run {
        int fd = -1;           // the file it is in
        uint64_t offset = 0;   // where it starts there
        uint64_t count = 0;
        std::vector<uint64_t> bloom;
        std::vector<Key> fences;  // the first key of each block
    };
    static Key key_of(std::string_view fp);
    bool in_table(const Key& k) const;
    bool in_runs(const Key& k);
    void put(const Key& k);
    void grow();
    void spill();

    std::string spill_parent_;
    std::vector<MadeFolder>* remade_;
    int fd_ = -1;          // the file new runs go to
    int fd_pid_ = 0;       // the process that opened it
    uint64_t fd_end_ = 0;  // the bytes of runs in it
    std::vector<int> fds_;  // every file of runs: the last is fd_
    size_t memory_entries_;
    std::vector<Key> slots_;  // empty key: an empty slot
    size_t in_table_ = 0;
    uint64_t size_ = 0;
    bool has_zero_ = false;  // the one key that looks like an empty slot
    std::vector<Run> runs_;
};

}  // namespace orvant::crawl
