/*
 * Allocates and frees blocks through a given allocator or, when that is null, the process heap,
 * and throws rather than return null.
 */
#include "zel/rtl/memory/heap.h"

#include <stdint.h>

#include "zel/rtl/error_handling/standard_exceptions.h"
#include "zel/runtime_check.h"
#include "zel/system/platform.h"

namespace zel {

void* AllocateBlock(IAllocator* allocator, size_t size) {
  void* block = nullptr;
  if (allocator != nullptr) {
    // The allocator takes a 32-bit size; a larger request leaves block null and so throws instead
    // of being cut short.
    if (size <= UINT32_MAX) block = allocator->Allocate(static_cast<uint32_t>(size));
  } else {
    ZEL_CHECK(platform::HasProcessHeap());
    block = platform::HeapAllocate(size);
  }
  if (block == nullptr) ThrowBadAllocation();
  return block;
}

// Pass the same allocator, or null, that the block was allocated with.
void FreeBlock(IAllocator* allocator, void* block) noexcept {
  if (allocator != nullptr) {
    allocator->Free(block);
  } else {
    platform::HeapRelease(block);
  }
}

}  // namespace zel
