/*
 * Owns one heap block and tracks it with three pointers: start, end of the used bytes and end of
 * the block. Constructors size the block exactly, and only Resize replaces it, with room to spare
 * when doubling exceeds the request. Blocks are allocated and freed through the same allocator, so
 * swap must move the pointers and the allocator together.
 */
#include <string.h>

#include <stdexcept>

#include "access/byte_vector.h"
#include "zel/rtl/memory/heap.h"

namespace zel {

ByteVector::ByteVector(IAllocator* allocator) noexcept
    : allocator_(RefPtr<IAllocator>::Share(allocator)) {}

ByteVector::ByteVector(const uint8_t* bytes, uint32_t count, IAllocator* allocator)
    : ByteVector(allocator) {
  if (count == 0) return;
  // The delegated constructor has already finished, so if this throws, the destructor still runs,
  // finds begin_ null and just drops the allocator reference.
  begin_ = static_cast<uint8_t*>(AllocateBlock(allocator_.get(), count));
  end_ = begin_ + count;
  capacityEnd_ = end_;
  memcpy(begin_, bytes, count);
}

ByteVector::ByteVector(const ByteVector& other)
    : ByteVector(other.begin_, other.size(), other.allocator()) {}

ByteVector::~ByteVector() {
  FreeStorage();
}

void ByteVector::FreeStorage() noexcept {
  end_ = begin_;
  if (begin_ != nullptr) FreeBlock(allocator_.get(), begin_);
}

void ByteVector::Resize(uint64_t newLength) {
  const uint32_t length = size();
  if (newLength <= length) {
    end_ = begin_ + newLength;
    return;
  }
  const uint64_t added = newLength - length;
  if (newLength <= capacity()) {
    memset(end_, 0, static_cast<size_t>(added));
    end_ = begin_ + newLength;
    return;
  }
  if (added > UINT32_MAX - length) throw std::length_error("vector::append");
  // Growth counts from the length; the doubling is clamped to 32 bits.
  const uint64_t doubled = 2 * static_cast<uint64_t>(length);
  const uint64_t grown = doubled > UINT32_MAX ? UINT32_MAX : doubled;
  // With length 10 and capacity 10, Resize(12) allocates 20 bytes, while Resize(50) allocates 50.
  const size_t newCapacity = static_cast<size_t>(grown > newLength ? grown : newLength);
  // Allocated before any member changes, so a throw leaves the old contents intact.
  uint8_t* const fresh = static_cast<uint8_t*>(AllocateBlock(allocator_.get(), newCapacity));
  memset(fresh + length, 0, static_cast<size_t>(added));
  if (length != 0) memcpy(fresh, begin_, length);
  if (begin_ != nullptr) FreeBlock(allocator_.get(), begin_);
  begin_ = fresh;
  end_ = fresh + newLength;
  capacityEnd_ = fresh + newCapacity;
}

void ByteVector::swap(ByteVector& other) noexcept {
  std::swap(begin_, other.begin_);
  std::swap(end_, other.end_);
  std::swap(capacityEnd_, other.capacityEnd_);
  std::swap(allocator_, other.allocator_);
}

}  // namespace zel
