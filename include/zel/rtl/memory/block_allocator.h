// Standard-container allocator over AllocateBlock/FreeBlock on the process heap.
#pragma once

#include <stddef.h>

#include <new>

#include "zel/rtl/memory/heap.h"

namespace zel {

// Lets standard containers keep their elements on the process heap. It holds no state, so a block
// from one instance may be freed through another, whatever its element type.
template <class T>
class BlockAllocator {
 public:
  typedef T value_type;

  BlockAllocator() noexcept = default;
  template <class U>
  BlockAllocator(const BlockAllocator<U>&) noexcept {}

  // Throws std::bad_alloc ("bad allocation").
  T* allocate(size_t count) {
    // Without this test the product could wrap: with a 32-bit size_t and 16-byte elements,
    // 0x10000000 of them would request 0 bytes.
    if (count > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(AllocateBlock(nullptr, count * sizeof(T)));
  }
  void deallocate(T* block, size_t) noexcept { FreeBlock(nullptr, block); }
};

template <class T, class U>
bool operator==(const BlockAllocator<T>&, const BlockAllocator<U>&) noexcept {
  return true;
}
template <class T, class U>
bool operator!=(const BlockAllocator<T>&, const BlockAllocator<U>&) noexcept {
  return false;
}

}  // namespace zel
