// The module's operations on Variant values: destruction by tag, the four setters and
// typed access to the value area.
#pragma once

#include <stdint.h>

#include "access/byte_vector.h"
#include "hdcorvid/variant.h"
#include "zel/rtl/string/basic_string.h"

namespace hdcorvid {

using zel::ByteVector;
using zel::Variant;
using zel::VariantTag;

// Releases what the value owns according to its tag; the tag is left for the next store.
// An invalid tag fails a runtime check and releases nothing.
void DestroyVariant(Variant& variant) noexcept;

// An Int32 is overwritten in place; any other content is destroyed first.
void SetInt32(Variant& variant, int32_t value) noexcept;
void SetInt64(Variant& variant, int64_t value) noexcept;

// A WideString is assigned in place (unchanged if that throws); any other content is
// destroyed and the copy constructed, the Variant left Empty if that throws.
void SetWideString(Variant& variant, const zel::wstring_t& text);
// A ByteArray takes a copy of source by copy and swap (unchanged if the copy throws); any
// other content is destroyed and the copy constructed, the Variant left Empty if that throws.
void SetByteArray(Variant& variant, const ByteVector& source);

// The same results as the setters for a value the caller has just built and gives up:
// source is taken over instead of copied (a WideString target still assigns in place), so
// nothing is allocated after the old content is destroyed. source is left empty or
// holding the old content.
void StoreWideString(Variant& variant, zel::wstring_t& source);
void StoreByteArray(Variant& variant, ByteVector& source);

// The value area read as expected; a different tag fails a runtime check and the area is
// used all the same.
void* ValueArea(Variant& variant, VariantTag expected) noexcept;
const void* ValueArea(const Variant& variant, VariantTag expected) noexcept;

inline int32_t& Int32Of(Variant& variant) noexcept {
  return *static_cast<int32_t*>(ValueArea(variant, zel::variant_tag::kInt32));
}
inline int32_t Int32Of(const Variant& variant) noexcept {
  return *static_cast<const int32_t*>(ValueArea(variant, zel::variant_tag::kInt32));
}
inline int64_t& Int64Of(Variant& variant) noexcept {
  return *static_cast<int64_t*>(ValueArea(variant, zel::variant_tag::kInt64));
}
inline int64_t Int64Of(const Variant& variant) noexcept {
  return *static_cast<const int64_t*>(ValueArea(variant, zel::variant_tag::kInt64));
}
inline zel::wstring_t& WideStringOf(Variant& variant) noexcept {
  return *static_cast<zel::wstring_t*>(ValueArea(variant, zel::variant_tag::kWideString));
}
inline const zel::wstring_t& WideStringOf(const Variant& variant) noexcept {
  return *static_cast<const zel::wstring_t*>(ValueArea(variant, zel::variant_tag::kWideString));
}
inline ByteVector& ByteArrayOf(Variant& variant) noexcept {
  return *static_cast<ByteVector*>(ValueArea(variant, zel::variant_tag::kByteArray));
}
inline const ByteVector& ByteArrayOf(const Variant& variant) noexcept {
  return *static_cast<const ByteVector*>(ValueArea(variant, zel::variant_tag::kByteArray));
}
inline zel::IObject*& ObjectOf(Variant& variant) noexcept {
  return *static_cast<zel::IObject**>(ValueArea(variant, zel::variant_tag::kObject));
}
inline zel::BoxedValue& BoxedOf(Variant& variant) noexcept {
  return *static_cast<zel::BoxedValue*>(ValueArea(variant, zel::variant_tag::kBoxed));
}

}  // namespace hdcorvid
