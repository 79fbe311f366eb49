// The tagged value exchanged with subscribers through IPropertyContainer, and the byte
// storage of its byte arrays. Self-contained (with the zel headers beside it).
//
// Both sides read and destroy what the other stored, so the layouts below and the
// ownership rule of each tag are part of the binary interface. The operations declared
// here are implemented by the module; a subscriber built elsewhere relies on the layouts.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "zel/abi.h"
#include "zel/interfaces.h"
#include "zel/ref_ptr.h"
#include "zel/rtl/string/basic_string.h"

namespace zel {

typedef uint32_t VariantTag;

// What a Variant's value area holds, and what destroying it releases.
namespace variant_tag {
constexpr VariantTag kEmpty = 0;        // nothing
constexpr VariantTag kByte = 7;         // one byte, the element of a byte array
constexpr VariantTag kInt32 = 9;        // 32-bit integer
constexpr VariantTag kInt64 = 10;       // 64-bit integer, low 32 bits first
constexpr VariantTag kObject = 13;      // counted IObject pointer or null: released
constexpr VariantTag kString = 14;      // narrow framework string: destroyed
constexpr VariantTag kWideString = 15;  // wide framework string: destroyed
constexpr VariantTag kBoxed = 17;       // BoxedValue: destroyed through its type, then freed
constexpr VariantTag kLastBase = 17;    // tags 1 to 6, 8, 11, 12 and 16 own nothing
constexpr VariantTag kSequenceBit = 0x1000;
constexpr VariantTag kReferenceBit = 0x4000;  // the address of a value held elsewhere, not owned
constexpr VariantTag kByteArray = kSequenceBit | kByte;                 // ByteVector: destroyed
constexpr VariantTag kByteArrayReference = kReferenceBit | kByteArray;  // not owned
}  // namespace variant_tag

// True for the base tags, the byte array and every reference tag; no other value is valid.
constexpr bool IsValidVariantTag(VariantTag tag) {
  const VariantTag base = tag & ~variant_tag::kReferenceBit;
  return base <= variant_tag::kLastBase || base == variant_tag::kByteArray;
}

// Byte storage of a ByteArray. begin, end and capacity end are null together or none is;
// the block comes from and goes back to the vector's own allocator (null: process heap).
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

struct ByteVectorLayout {
  static constexpr size_t kBegin = offsetof(ByteVector, begin_);
  static constexpr size_t kEnd = offsetof(ByteVector, end_);
  static constexpr size_t kCapacityEnd = offsetof(ByteVector, capacityEnd_);
  static constexpr size_t kAllocator = offsetof(ByteVector, allocator_);
};

static_assert(ByteVectorLayout::kBegin == 0, "begin");
static_assert(ByteVectorLayout::kEnd == sizeof(void*), "end");
static_assert(ByteVectorLayout::kCapacityEnd == 2 * sizeof(void*), "capacity end");
static_assert(ByteVectorLayout::kAllocator == 3 * sizeof(void*), "allocator");
static_assert(sizeof(ByteVector) == 4 * sizeof(void*), "ByteVector size");
ZEL_PIN_32(sizeof(ByteVector) == 16);
ZEL_PIN_32(ByteVectorLayout::kEnd == 4 && ByteVectorLayout::kCapacityEnd == 8);
ZEL_PIN_32(ByteVectorLayout::kAllocator == 12);

// Destroys a boxed value's storage: operation 2 of the object at byte 16 of its type.
class IBoxedValueDestroyer {
 public:
  virtual void ZEL_CALL Reserved0() = 0;
  virtual void ZEL_CALL Reserved1() = 0;
  virtual void ZEL_CALL DestroyValue(void* storage) = 0;

 protected:
  ~IBoxedValueDestroyer() = default;
};

// The part of a boxed value's type description that destruction reads.
struct BoxedTypeDescription {
  uint8_t reserved[16];
  IBoxedValueDestroyer* destroyer;
};
static_assert(offsetof(BoxedTypeDescription, destroyer) == 16, "destroyer at byte 16");

// A Boxed value: storage is destroyed and freed only when allocator is not null.
struct BoxedValue {
  void* storage;
  const BoxedTypeDescription* type;
  IAllocator* allocator;  // counted, or null
};
static_assert(offsetof(BoxedValue, type) == sizeof(void*), "type description");
static_assert(offsetof(BoxedValue, allocator) == 2 * sizeof(void*), "allocator");
ZEL_PIN_32(sizeof(BoxedValue) == 12);

// The value area holds any of the framework string, a ByteVector or a BoxedValue.
constexpr size_t kVariantValueSize = sizeof(wstring_t) > sizeof(ByteVector) ? sizeof(wstring_t)
                                                                            : sizeof(ByteVector);
static_assert(kVariantValueSize >= 32, "the value area is at least 32 bytes");
static_assert(sizeof(string_t) <= kVariantValueSize, "narrow string fits");
static_assert(sizeof(BoxedValue) <= kVariantValueSize, "boxed value fits");

// A tagged value. The caller owns it and what it holds; a zero-filled Variant is Empty.
struct Variant {
  VariantTag tag;
  uint32_t reserved;  // never read or written by the module
  alignas(8) unsigned char value[kVariantValueSize];
};
static_assert(offsetof(Variant, tag) == 0, "tag");
static_assert(offsetof(Variant, value) == 8, "value area");
static_assert(sizeof(Variant) == 8 + kVariantValueSize, "Variant size");
ZEL_PIN_32(sizeof(Variant) == 40);
ZEL_PIN_32(sizeof(wstring_t) == 32);

}  // namespace zel
