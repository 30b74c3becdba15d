#include "base/allocator.hpp"

#include <malloc.h>

namespace kavo {

void keep_freed_memory() {
  // Blocks below 32 MiB come from the heap, and the heap is given back to
  // the kernel only past 64 MiB of free space at its top.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

}  // namespace kavo
