// Giving freed memory back to the system.
//
// The allocator keeps the blocks a program frees, resident, for its next allocations. A stage that
// frees a large structure piece by piece while it builds another in blocks the freed ones cannot
// serve (one long string, the host's own object arenas) would otherwise hold both at its end.
#pragma once

#include <cstddef>

namespace orvant {

// Returns the freed memory the allocator holds to the system.
void release_freed_memory();

// Counts what a stage frees and gives the freed memory back every so often (a release walks the
// allocator's free lists, so it is not done for each piece): by default every million pieces (table
// cells), a few dozen megabytes. For the stages that build a large table out of another only: a
// release costs the pages it gives back faulting in again at the next allocations, so the generic
// conversions to the host never make one, and a stage that gives memory back after a large load
// does it once, without the interpreter's lock.
class FreedMemory {
public:
    static constexpr size_t kEvery = size_t(1) << 20;
    explicit FreedMemory(size_t every = kEvery) : every_(every) {}
    void freed(size_t pieces) {
        count_ += pieces;
        if (count_ < every_) return;
        count_ = 0;
        release_freed_memory();
    }

private:
    size_t every_;
    size_t count_ = 0;
};

}  // namespace orvant
