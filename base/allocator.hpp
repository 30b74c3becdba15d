// The process's allocator policy, set once at start-up by every executable.
//
// Stores read and rewrite documents of hundreds of kilobytes on every
// change. With glibc's defaults each such buffer is mapped afresh or the
// heap is trimmed after it is freed, so every change pays for faulting its
// pages in again, which costs more than the JSON and the file write
// together. Keeping freed memory (up to a bound) in the process avoids it.
#pragma once

namespace kavo {

// Large blocks come from the heap and freed memory stays in the process
// up to tens of megabytes. Call before any thread starts.
void keep_freed_memory();

}  // namespace kavo
