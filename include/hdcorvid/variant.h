/// @file
/// The tagged value exchanged with subscribers through IPropertyContainer, and the layouts
/// of what it can hold. Self-contained: needs only <stdint.h> and <stddef.h>.
///
/// Both sides read and destroy what the other stored, so these layouts and the ownership
/// rule of each tag are part of the binary interface.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "zel/abi.h"
#include "zel/string_layout.h"

namespace zel {

class IAllocator;

/// A Variant's tag: one of variant_tag, possibly with kReferenceBit.
typedef uint32_t VariantTag;

/// What a Variant's value area holds, and what destroying it releases.
namespace variant_tag {
constexpr VariantTag kEmpty = 0;             ///< nothing
constexpr VariantTag kByte = 7;              ///< one byte, the element of a byte array
constexpr VariantTag kInt32 = 9;             ///< int32_t at the start of the value area
constexpr VariantTag kInt64 = 10;            ///< int64_t, low 32 bits first
constexpr VariantTag kObject = 13;           ///< counted IObject pointer or null: released
constexpr VariantTag kString = 14;           ///< NarrowStringData: destroyed
constexpr VariantTag kWideString = 15;       ///< WideStringData: destroyed
constexpr VariantTag kBoxed = 17;            ///< BoxedValue: destroyed through its type, then freed
constexpr VariantTag kLastBase = 17;         ///< tags 1 to 6, 8, 11, 12 and 16 own nothing
constexpr VariantTag kSequenceBit = 0x1000;  ///< a sequence of the base tag
constexpr VariantTag kReferenceBit = 0x4000;  ///< the address of a value held elsewhere, not owned
constexpr VariantTag kByteArray = kSequenceBit | kByte;  ///< ByteVectorData: destroyed
constexpr VariantTag kByteArrayReference = kReferenceBit | kByteArray;  ///< not owned
}  // namespace variant_tag

/// True for the base tags, the byte array and every reference tag; no other value is valid.
constexpr bool IsValidVariantTag(VariantTag tag) {
  return (tag & ~variant_tag::kReferenceBit) <= variant_tag::kLastBase ||
         (tag & ~variant_tag::kReferenceBit) == variant_tag::kByteArray;
}

/// The bytes of a ByteArray: [begin, end) with room up to capacityEnd. The three pointers are
/// null together or none is. Destroying it: give begin back to allocator's Free (null
/// allocator: the process heap, HeapFree(GetProcessHeap(), 0, begin)), then Release allocator
/// when it is not null.
struct ByteVectorData {
  uint8_t* begin;         ///< the first byte, or null
  uint8_t* end;           ///< just past the last byte
  uint8_t* capacityEnd;   ///< just past the block
  IAllocator* allocator;  ///< counted reference, or null
};
static_assert(offsetof(ByteVectorData, end) == sizeof(void*), "end");
static_assert(offsetof(ByteVectorData, capacityEnd) == 2 * sizeof(void*), "capacity end");
static_assert(offsetof(ByteVectorData, allocator) == 3 * sizeof(void*), "allocator");
ZEL_PIN_32(sizeof(ByteVectorData) == 16);

/// Destroys a boxed value's storage: operation 2 of the object at byte 16 of its type.
class ZEL_NOVTABLE IBoxedValueDestroyer {
 public:
  /// [never called] Slot 0, the type's own.
  virtual void ZEL_CALL Reserved0() = 0;
  /// [never called] Slot 1, the type's own.
  virtual void ZEL_CALL Reserved1() = 0;
  /// [calling thread] The thread that destroys the Variant (the subscriber's, through
  /// hdcorvid::variants::Destroy, or the module's). Destroys storage's content; does not free
  /// it.
  virtual void ZEL_CALL DestroyValue(void* storage) = 0;

 protected:
  ~IBoxedValueDestroyer() = default;
};

/// The part of a boxed value's type description that destruction reads.
struct BoxedTypeDescription {
  uint8_t reserved[16];             ///< not read
  IBoxedValueDestroyer* destroyer;  ///< destroys the storage's content, or null
};
static_assert(offsetof(BoxedTypeDescription, destroyer) == 16, "destroyer at byte 16");

/// A Boxed value: only when allocator is not null is storage destroyed through its type,
/// freed through allocator, and allocator released.
struct BoxedValue {
  void* storage;                     ///< the value's block
  const BoxedTypeDescription* type;  ///< how to destroy it
  IAllocator* allocator;             ///< counted reference, or null
};
static_assert(offsetof(BoxedValue, type) == sizeof(void*), "type description");
static_assert(offsetof(BoxedValue, allocator) == 2 * sizeof(void*), "allocator");
ZEL_PIN_32(sizeof(BoxedValue) == 12);

/// The value area holds any of a framework string, a ByteVectorData or a BoxedValue.
constexpr size_t kVariantValueSize = sizeof(WideStringData) > sizeof(ByteVectorData)
                                         ? sizeof(WideStringData)
                                         : sizeof(ByteVectorData);
static_assert(kVariantValueSize >= 32, "the value area is at least 32 bytes");
static_assert(sizeof(NarrowStringData) <= kVariantValueSize, "narrow string fits");
static_assert(sizeof(BoxedValue) <= kVariantValueSize, "boxed value fits");

/// A tagged value. The caller owns it and what it holds; a zero-filled Variant is Empty.
/// The module destroys the old content before it stores a new one into a Variant it is
/// given, so pass only Variants that are Empty or hold a valid value.
struct Variant {
  VariantTag tag;                                     ///< what value holds
  uint32_t reserved;                                  ///< never read or written by the module
  alignas(8) unsigned char value[kVariantValueSize];  ///< the value, laid out by its tag
};
static_assert(offsetof(Variant, tag) == 0, "tag");
static_assert(offsetof(Variant, value) == 8, "value area");
static_assert(sizeof(Variant) == 8 + kVariantValueSize, "Variant size");
ZEL_PIN_32(sizeof(Variant) == 40);
ZEL_PIN_32(alignof(Variant) == 8);

}  // namespace zel
