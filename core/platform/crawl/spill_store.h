// What waits past the crawl's memory: many first-in, first-out lines of byte records that share a
// few files. A line gathers its records in a small write buffer and appends them as a block to the
// shared segment file being written; it keeps in memory only where its blocks are and its write
// buffer. The number of files follows the bytes held, never the number of lines. Every file is
// opened without a name (O_TMPFILE, or made and unlinked at once), so nothing of the store can be
// reached by name and nothing stays on disk after any end of the process, a kill included. Each
// record is sealed (encrypted and authenticated) under a key that lives only in the store's memory,
// so its bytes on disk, or read through another descriptor of the file, show nothing, and a record
// changed on disk is known as such. A record is read back alone, whatever the number of lines read
// in turn, and the space of what was read is given back at once (a segment whose blocks are all
// read is closed), so the files hold about what waits. The files belong to the process that made
// the store: a forked child's copy of it neither reads nor writes them.
//
// A write that fails (a full disk, an I/O error, a missing folder) fails the store: it keeps the
// records it had taken (the block that could not be written stays in memory, and a partial write
// is written over by nothing: the writer knows where each block starts), and takes no new one.
// Its records still pop, in order, until none is left. A file-size limit ends a segment, not the
// store, unless it leaves segments too small to be worth their files.
//
// A line is given by the number open_line returned; while the store is open, any other (one
// dropped, one never opened) throws std::out_of_range. The store is for one thread at a time.
#pragma once

#include "platform/crawl/unnamed_file.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvant::crawl {

class SpillStore {
public:
    using Line = uint32_t;
    enum class Push : int { Stored = 0, Full = 1, Failed = 2 };

    // A store whose files live in `folder` (empty: the working folder; files are opened on the
    // first write, not before). `budget`: the most bytes of disk, with the write buffers' bytes,
    // held at once (0: none). The store never makes its folder, unless given `remade`: then a
    // folder found missing as a file is opened is made again, and noted there (see
    // open_unnamed_file).
    SpillStore(std::string folder, uint64_t budget, std::vector<MadeFolder>* remade = nullptr);
    ~SpillStore();
    SpillStore(const SpillStore&) = delete;
    SpillStore& operator=(const SpillStore&) = delete;

    // A new, empty line.
    Line open_line();
    // Forgets a line and whatever it still holds.
    void drop_line(Line line);

    // Stored: the record comes back from `pop` after the line's earlier ones (also when the write it
    // set off failed: the record is held in memory). Full: it would take `space` past the budget,
    // or it is larger than one block can be (1 GiB); Failed: the store writes no more (`failure`
    // says why), after a write failure, after close, and always in a forked child. Neither keeps
    // anything of the record.
    Push push(Line line, std::string_view record);
    // The line's first record; nothing when it holds none, after close and in a forked child. A
    // record that cannot be read back as it was written (an I/O error, damaged or missing bytes) is
    // passed over with the records after it in its block: they are counted in `lost` (and leave
    // `count`, `bytes` and `size`) and the next block is read.
    std::optional<std::string> pop(Line line);
    uint64_t size(Line line) const;

    uint64_t count() const;  // records held, all lines together
    uint64_t bytes() const;  // their bytes and 4 bytes more for each
    // The disk space the files hold (written, less what was given back) and what the write
    // buffers will take there: what the budget counts.
    uint64_t space() const;
    uint64_t lost() const;   // records passed over because their block could not be read
    // True once a write failed, after close and in a forked child (whose counts stay the parent's
    // at the fork, though its pops give nothing).
    bool failed() const;
    const std::string& failure() const;  // why the store writes no more ("" while it does)
    size_t files() const;                // segment files open
    // Closes every file; the store holds nothing afterwards and refuses every push as Failed.
    void close();
    // Gives read space back by moving the records that wait out of mostly read segments, as the
    // store does by itself where the file system cannot punch out read pages.
    void compact_instead_of_punching();

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace orvant::crawl
