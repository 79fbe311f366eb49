// Blocks of the process heap that the module hands to a client (a Variant's content without
// an allocator of its own) go back through here.
#pragma once

#include <stdint.h>

#include "zel/interfaces.h"

namespace client {

// To allocator when there is one, else to the process heap: HeapFree on Windows, free()
// elsewhere, where the POSIX stand-in's process heap is malloc's. Null is ignored.
void FreeContentBlock(zel::IAllocator* allocator, void* block) noexcept;

// Process-heap blocks this program gave back so far: on Linux the module counts them out
// when it makes them and cannot see them come back.
int64_t ProcessHeapBlocksFreed() noexcept;

}  // namespace client
