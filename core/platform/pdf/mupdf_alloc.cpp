#include "platform/pdf/mupdf_alloc.h"

#include <malloc.h>

#include <cstdlib>

namespace orvant::pdf {

namespace {

// Below this, growth by MuPDF's own steps costs little: blocks keep their exact sizes.
constexpr std::size_t kGeometricFrom = 64 * 1024;

void* alloc_fn(void*, std::size_t size) { return std::malloc(size); }
void* realloc_fn(void*, void* block, std::size_t size) { return grow_block(block, size); }
void free_fn(void*, void* block) { std::free(block); }

const fz_alloc_context kGrowing = {nullptr, alloc_fn, realloc_fn, free_fn};

}  // namespace

const fz_alloc_context* growing_allocator() { return &kGrowing; }

void* grow_block(void* block, std::size_t size) {
    if (!block) return std::malloc(size);
    if (size == 0) {
        std::free(block);
        return nullptr;
    }
    // malloc_usable_size is the block's room: glibc's rounded size, AddressSanitizer's exact one.
    std::size_t room = malloc_usable_size(block);
    if (size <= room) return size >= room / 2 ? block : std::realloc(block, size);
    if (size < kGeometricFrom) return std::realloc(block, size);
    std::size_t ask = room + room / 2;
    if (ask < size || ask < room) ask = size;  // the step was larger, or the sum overflowed
    if (void* grown = std::realloc(block, ask)) return grown;
    return ask > size ? std::realloc(block, size) : nullptr;
}

}  // namespace orvant::pdf
