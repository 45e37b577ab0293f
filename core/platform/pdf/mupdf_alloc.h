// The allocator our MuPDF contexts run on: the C library's malloc, realloc and free, except that a
// block which grows through realloc grows by at least half its size.
//
// MuPDF grows some arrays by a fixed step (a text object's glyph list 36 glyphs at a time, so one
// 5 MB word is some 145,000 reallocations of a block that ends past 100 MB). That costs a copy of
// the whole block per step wherever realloc moves blocks: glibc hides it for the large blocks it
// maps (mremap), AddressSanitizer's realloc and most other allocators do not. With geometric
// growth the copies stay linear in the final size on every allocator.
#pragma once

#include <cstddef>

extern "C" {
#include <mupdf/fitz/context.h>
}

namespace orvant::pdf {

// Allocation functions for fz_new_context; the same object for every context.
const fz_alloc_context* growing_allocator();

// The realloc of growing_allocator(): `block` null allocates, `size` 0 frees (and gives null).
// A growing block past a small size gets room for later growth; a block shrunk to less than half
// its room is given back at its new size.
void* grow_block(void* block, std::size_t size);

}  // namespace orvant::pdf
