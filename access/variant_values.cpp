#include "access/variant_values.h"

#include <stdint.h>

#include <new>

#include "zel/rtl/memory/heap.h"
#include "zel/runtime_check.h"
#include "zel/system/structured_unwind.h"

namespace hdcorvid {
namespace {

namespace tag = zel::variant_tag;
using zel::BoxedValue;
using zel::IAllocator;
using zel::IObject;
using zel::string_t;
using zel::wstring_t;

// The value area as the type its tag says it holds; the caller has looked at the tag.
template <class T>
T& Stored(Variant& variant) noexcept {
  return *std::launder(reinterpret_cast<T*>(variant.value));
}

// A released reference keeps its bitwise complement, so a later use faults recognisably.
template <class T>
void Poison(T*& pointer) noexcept {
  pointer = reinterpret_cast<T*>(~reinterpret_cast<uintptr_t>(pointer));
}

void ReleaseObject(IObject*& object) noexcept {
  if (object == nullptr) return;
  object->Release();
  Poison(object);
}

// The storage is destroyed and freed only when an allocator came with it.
void DestroyBoxed(BoxedValue& boxed) noexcept {
  if (boxed.storage != nullptr && boxed.allocator != nullptr) {
    if (boxed.type != nullptr) boxed.type->destroyer->DestroyValue(boxed.storage);
    zel::FreeBlock(boxed.allocator, boxed.storage);
  }
  boxed.storage = nullptr;
  if (boxed.allocator == nullptr) return;
  boxed.allocator->Release();
  Poison(boxed.allocator);
}

template <class T>
void DestroyStored(Variant& variant) noexcept {
  Stored<T>(variant).~T();
}

void MakeEmpty(Variant& variant) noexcept {
  variant.tag = tag::kEmpty;
  variant.value[0] = 0;
}

// Constructs the new content after the old one is gone; a failure leaves the Variant Empty.
template <class T, class Source>
void ConstructCopy(Variant& variant, VariantTag newTag, const Source& source) {
  zel::Guard leaveEmpty([&]() noexcept { MakeEmpty(variant); });
  ::new (static_cast<void*>(variant.value)) T(source);
  leaveEmpty.Dismiss();
  variant.tag = newTag;
}

// Puts an empty T into the destroyed value area and swaps source into it.
template <class T>
void AdoptInto(Variant& variant, VariantTag newTag, T& source) noexcept {
  T* const target = ::new (static_cast<void*>(variant.value)) T(source.allocator());
  target->swap(source);
  variant.tag = newTag;
}

}  // namespace

void DestroyVariant(Variant& variant) noexcept {
  switch (variant.tag) {
    case tag::kObject:
      ReleaseObject(Stored<IObject*>(variant));
      return;
    case tag::kString:
      DestroyStored<string_t>(variant);
      return;
    case tag::kWideString:
      DestroyStored<wstring_t>(variant);
      return;
    case tag::kBoxed:
      DestroyBoxed(Stored<BoxedValue>(variant));
      return;
    case tag::kByteArray:
      DestroyStored<ByteVector>(variant);
      return;
    default:
      // Plain values, Empty, Byte, Int32, Int64 and references own nothing.
      ZEL_CHECK(zel::IsValidVariantTag(variant.tag));
      return;
  }
}

void SetInt32(Variant& variant, int32_t value) noexcept {
  if (variant.tag != tag::kInt32) DestroyVariant(variant);
  ::new (static_cast<void*>(variant.value)) int32_t(value);
  variant.tag = tag::kInt32;
}

void SetInt64(Variant& variant, int64_t value) noexcept {
  if (variant.tag != tag::kInt64) DestroyVariant(variant);
  ::new (static_cast<void*>(variant.value)) int64_t(value);
  variant.tag = tag::kInt64;
}

void SetWideString(Variant& variant, const wstring_t& text) {
  if (variant.tag == tag::kWideString) {
    Stored<wstring_t>(variant).assign(text);
    return;
  }
  DestroyVariant(variant);
  ConstructCopy<wstring_t>(variant, tag::kWideString, text);
}

void SetByteArray(Variant& variant, const ByteVector& source) {
  if (variant.tag == tag::kByteArray) {
    ByteVector copy(source);
    Stored<ByteVector>(variant).swap(copy);
    return;  // copy now holds the old storage and frees it through the old allocator
  }
  DestroyVariant(variant);
  ConstructCopy<ByteVector>(variant, tag::kByteArray, source);
}

void StoreWideString(Variant& variant, wstring_t& source) {
  if (variant.tag == tag::kWideString) {
    Stored<wstring_t>(variant).assign(source);
    return;
  }
  DestroyVariant(variant);
  AdoptInto(variant, tag::kWideString, source);
}

void StoreByteArray(Variant& variant, ByteVector& source) {
  if (variant.tag == tag::kByteArray) {
    ByteVector old(nullptr);
    old.swap(source);
    Stored<ByteVector>(variant).swap(old);
    return;  // old frees the previous storage through the previous allocator
  }
  DestroyVariant(variant);
  AdoptInto(variant, tag::kByteArray, source);
}

void* ValueArea(Variant& variant, VariantTag expected) noexcept {
  ZEL_CHECK(variant.tag == expected);
  return variant.value;
}

const void* ValueArea(const Variant& variant, VariantTag expected) noexcept {
  return ValueArea(const_cast<Variant&>(variant), expected);
}

}  // namespace hdcorvid
