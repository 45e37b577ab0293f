/*
 * Hands the heap memory freed so far back to the system through glibc's malloc_trim.
 */
#include "utils/memory.h"

#include <malloc.h>

namespace orvant {

void release_freed_memory() { malloc_trim(0); }

}  // namespace orvant
