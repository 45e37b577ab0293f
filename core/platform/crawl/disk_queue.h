// The crawl's requests that wait past its in-memory hold: a priority queue of byte records kept in
// files of a folder of its own, highest priority first and first in, first out within a priority.
// Each priority writes its records into segment files through a small buffer and reads them back
// through another; a segment read to its end is removed, and the folder with whatever is left
// when the queue is closed or destroyed. Memory stays small whatever the queue holds: the buffers
// of all priorities together are bounded, and only the priority being read keeps a read buffer.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orvant::crawl {

class DiskQueue {
public:
    // A queue in a new folder made inside `parent`. `budget`: the most record bytes it holds at
    // once (0: none); a push past it is refused. Throws utils::FileError when the folder cannot be
    // made.
    DiskQueue(const std::string& parent, uint64_t budget);
    ~DiskQueue();
    DiskQueue(const DiskQueue&) = delete;
    DiskQueue& operator=(const DiskQueue&) = delete;

    // False (and nothing written) when the record would take the queue past its budget. Throws
    // utils::FileError when a file cannot be written.
    bool push(int priority, std::string_view record);
    // The first record of the highest priority, or nothing when the queue is empty.
    std::optional<std::string> pop();
    uint64_t size() const { return count_; }
    // The bytes of the records it holds (their length prefixes included).
    uint64_t bytes() const { return bytes_; }
    const std::string& folder() const { return folder_; }
    // Removes every file and the folder; the queue is empty and refuses nothing afterwards, but
    // holds nothing either (pushes after it throw).
    void close();

private:
    struct Segment {
        uint64_t number = 0;
        uint64_t written = 0;  // bytes in the file
        uint64_t read = 0;     // bytes taken from it
    };
    struct Fifo {
        std::deque<Segment> segments;  // oldest first; the last one is written to
        std::string pending;           // records not yet in the last segment's file
        std::string buffer;            // read ahead from the first segment
        size_t buffer_pos = 0;
        uint64_t records = 0;
    };

    std::string path_of(uint64_t number) const;
    void flush(Fifo& f);
    void flush_all();
    // Fills the read buffer from the first segment (at least `need` bytes past its position).
    void fill(Fifo& f, size_t need);
    void remove_first(Fifo& f);

    std::string folder_;
    uint64_t budget_ = 0;
    uint64_t count_ = 0;
    uint64_t bytes_ = 0;
    uint64_t pending_bytes_ = 0;  // the write buffers of all priorities together
    uint64_t next_segment_ = 0;
    int reading_ = 0;            // the priority whose read buffer is filled
    bool has_reading_ = false;
    bool closed_ = false;
    std::map<int, Fifo, std::greater<int>> fifos_;
};

}  // namespace orvant::crawl
