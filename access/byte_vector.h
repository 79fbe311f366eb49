// The module's ByteVector: the byte storage of a ByteArray Variant, laid out exactly as
// the published ByteVectorData so that a subscriber can read and destroy it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "hdcorvid/variant.h"
#include "zel/interfaces.h"
#include "zel/ref_ptr.h"

namespace zel {

// begin, end and capacity end are null together or none is; the block comes from and goes
// back to the vector's own allocator (null: process heap).
class ByteVector {
 public:
  // Empty; shares allocator (one reference added).
  explicit ByteVector(IAllocator* allocator = nullptr) noexcept;
  // count bytes copied from bytes into a block of exactly count bytes (none for 0), with
  // allocator shared. Throws std::bad_alloc ("bad allocation").
  ByteVector(const uint8_t* bytes, uint32_t count, IAllocator* allocator);
  // The source's allocator shared, capacity exactly the source's length.
  ByteVector(const ByteVector& other);
  ByteVector& operator=(const ByteVector&) = delete;
  // Frees the block through the allocator, then releases the allocator.
  ~ByteVector();

  const uint8_t* begin() const noexcept { return begin_; }
  const uint8_t* end() const noexcept { return end_; }
  uint8_t* data() noexcept { return begin_; }
  const uint8_t* data() const noexcept { return begin_; }
  uint32_t size() const noexcept { return static_cast<uint32_t>(end_ - begin_); }
  uint32_t capacity() const noexcept { return static_cast<uint32_t>(capacityEnd_ - begin_); }
  bool empty() const noexcept { return end_ == begin_; }
  IAllocator* allocator() const noexcept { return allocator_.get(); }

  // Shorter: keeps the block. Longer: new bytes are 0; beyond the capacity a block of
  // max(2 x length, newLength) bytes replaces the old one. Throws std::length_error
  // ("vector::append") past 32 bits and std::bad_alloc; the vector is then unchanged.
  void Resize(uint64_t newLength);

  // Exchanges blocks and allocators.
  void swap(ByteVector& other) noexcept;

 private:
  friend struct ByteVectorLayout;

  void FreeStorage() noexcept;

  uint8_t* begin_ = nullptr;
  uint8_t* end_ = nullptr;
  uint8_t* capacityEnd_ = nullptr;
  RefPtr<IAllocator> allocator_;
};

// The class and the published words must never drift apart.
struct ByteVectorLayout {
  static_assert(offsetof(ByteVector, begin_) == offsetof(ByteVectorData, begin), "begin");
  static_assert(offsetof(ByteVector, end_) == offsetof(ByteVectorData, end), "end");
  static_assert(offsetof(ByteVector, capacityEnd_) == offsetof(ByteVectorData, capacityEnd),
                "capacity end");
  static_assert(offsetof(ByteVector, allocator_) == offsetof(ByteVectorData, allocator),
                "allocator");
};
static_assert(sizeof(ByteVector) == sizeof(ByteVectorData), "ByteVector size");
static_assert(sizeof(RefPtr<IAllocator>) == sizeof(IAllocator*),
              "a counted reference is one pointer");
static_assert(sizeof(ByteVector) <= kVariantValueSize, "a ByteVector fits the value area");

}  // namespace zel
