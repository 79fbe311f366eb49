// Heap blocks of the module's own containers: the host allocator when one is held,
// the process heap otherwise.
#pragma once

#include <stddef.h>

#include "zel/interfaces.h"

namespace zel {

// Throws std::bad_alloc ("bad allocation") when no block can be had.
void* AllocateBlock(IAllocator* allocator, size_t size);
void FreeBlock(IAllocator* allocator, void* block) noexcept;

}  // namespace zel
