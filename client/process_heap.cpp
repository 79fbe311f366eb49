#include "client/process_heap.h"

#include <atomic>

#if defined(_WIN32)
#include <windows.h>
#else
#include <stdlib.h>
#endif

namespace client {
namespace {

std::atomic<int64_t> freedBlocks{0};

void FreeProcessHeapBlock(void* block) noexcept {
#if defined(_WIN32)
  HeapFree(GetProcessHeap(), 0, block);
#else
  free(block);
#endif
  ++freedBlocks;
}

}  // namespace

void FreeContentBlock(zel::IAllocator* allocator, void* block) noexcept {
  if (block == nullptr) return;
  if (allocator != nullptr) {
    allocator->Free(block);
  } else {
    FreeProcessHeapBlock(block);
  }
}

int64_t ProcessHeapBlocksFreed() noexcept {
  return freedBlocks.load();
}

}  // namespace client
