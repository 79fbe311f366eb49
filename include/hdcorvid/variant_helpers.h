/// @file
/// Reading and destroying the Variants a subscriber receives, so that no subscriber writes
/// the ownership rules of hdcorvid/variant.h anew: Destroy for every tag (a block on the
/// process heap or on the allocator the content names), typed reads, views of a WideString's
/// characters and a ByteArray's bytes, the processing result, and VariantHolder, which
/// destroys on scope exit. Header-only; needs no C or C++ library on Windows (the process
/// heap through KERNEL32, declared as the Windows headers declare it, so windows.h may come
/// before or after this header), <stdlib.h>'s free elsewhere. Every function is noexcept.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "hdcorvid/plugin.h"
#include "hdcorvid/variant.h"
#include "zel/abi.h"
#include "zel/interfaces.h"
#include "zel/string_layout.h"

/// @cond
// The process heap, declared as the Windows headers declare it.
#if defined(_WIN32)
extern "C" {
__declspec(dllimport) void* __stdcall GetProcessHeap(void);
__declspec(dllimport) int __stdcall HeapFree(void* hHeap, unsigned long dwFlags, void* lpMem);
}
#else
#include <stdlib.h>
#endif
/// @endcond

namespace hdcorvid {
namespace variants {

/// The characters of a WideString: length UTF-16 units, NUL-terminated after them.
struct WideText {
  const zel::char16* characters;  ///< the first unit
  uint32_t length;                ///< units before the NUL
};

/// The bytes of a ByteArray: length bytes at bytes (which may be null when length is 0).
struct ByteSpan {
  const uint8_t* bytes;  ///< the first byte
  uint32_t length;       ///< bytes
};

namespace detail {

inline void CopyBytes(void* target, const void* source, size_t count) noexcept {
  unsigned char* to = static_cast<unsigned char*>(target);
  const unsigned char* from = static_cast<const unsigned char*>(source);
  for (size_t i = 0; i < count; ++i) to[i] = from[i];
}

template <class Words>
Words Load(const zel::Variant& variant) noexcept {
  Words words;
  CopyBytes(&words, variant.value, sizeof words);
  return words;
}

/// A block of content: back to the allocator it names, to the process heap when none.
inline void FreeContentBlock(zel::IAllocator* allocator, void* block) noexcept {
  if (block == nullptr) return;
  if (allocator != nullptr) {
    allocator->Free(block);
    return;
  }
#if defined(_WIN32)
  HeapFree(GetProcessHeap(), 0, block);
#else
  free(block);
#endif
}

template <class CharT>
void DestroyString(const zel::Variant& variant) noexcept {
  const zel::StringData<CharT> words = Load<zel::StringData<CharT> >(variant);
  const void* inlineText = variant.value + offsetof(zel::StringData<CharT>, inlineText);
  if (static_cast<const void*>(words.data) != inlineText) {
    FreeContentBlock(words.allocator, words.data);
  }
  if (words.allocator != nullptr) words.allocator->Release();
}

inline void DestroyBytes(const zel::Variant& variant) noexcept {
  const zel::ByteVectorData words = Load<zel::ByteVectorData>(variant);
  FreeContentBlock(words.allocator, words.begin);
  if (words.allocator != nullptr) words.allocator->Release();
}

inline void DestroyObject(const zel::Variant& variant) noexcept {
  zel::IObject* object = Load<zel::IObject*>(variant);
  if (object != nullptr) object->Release();
}

inline void DestroyBoxed(const zel::Variant& variant) noexcept {
  const zel::BoxedValue words = Load<zel::BoxedValue>(variant);
  if (words.allocator == nullptr) return;
  if (words.type != nullptr && words.type->destroyer != nullptr) {
    words.type->destroyer->DestroyValue(words.storage);
  }
  if (words.storage != nullptr) words.allocator->Free(words.storage);
  words.allocator->Release();
}

inline void Clear(zel::Variant& variant) noexcept {
  unsigned char* bytes = reinterpret_cast<unsigned char*>(&variant);
  for (size_t i = 0; i < sizeof variant; ++i) bytes[i] = 0;
}

}  // namespace detail

/// Releases what value holds by its tag's rule and leaves it zero-filled (Empty). Reference
/// tags and the tags that own nothing only become Empty; an invalid tag is left as it is (it
/// owns nothing this header could name) and false returned. Null: nothing, true.
inline bool Destroy(zel::Variant* value) noexcept {
  if (value == nullptr) return true;
  namespace tag = zel::variant_tag;
  if (!zel::IsValidVariantTag(value->tag)) return false;
  switch (value->tag) {
    case tag::kByteArray:
      detail::DestroyBytes(*value);
      break;
    case tag::kWideString:
      detail::DestroyString<zel::char16>(*value);
      break;
    case tag::kString:
      detail::DestroyString<char>(*value);
      break;
    case tag::kObject:
      detail::DestroyObject(*value);
      break;
    case tag::kBoxed:
      detail::DestroyBoxed(*value);
      break;
    default:
      break;
  }
  detail::Clear(*value);
  return true;
}

/// False, *out untouched, unless value holds an Int32.
inline bool ReadInt32(const zel::Variant* value, int32_t* out) noexcept {
  if (value == nullptr || out == nullptr || value->tag != zel::variant_tag::kInt32) return false;
  *out = detail::Load<int32_t>(*value);
  return true;
}

/// False, *out untouched, unless value holds an Int64.
inline bool ReadInt64(const zel::Variant* value, int64_t* out) noexcept {
  if (value == nullptr || out == nullptr || value->tag != zel::variant_tag::kInt64) return false;
  *out = detail::Load<int64_t>(*value);
  return true;
}

/// False, *out untouched, unless value holds a WideString. The characters belong to value:
/// valid until it is destroyed or changed.
inline bool ViewWideString(const zel::Variant* value, WideText* out) noexcept {
  if (value == nullptr || out == nullptr || value->tag != zel::variant_tag::kWideString) {
    return false;
  }
  const zel::WideStringData words = detail::Load<zel::WideStringData>(*value);
  out->characters = words.data;
  out->length = words.size;
  return true;
}

/// False, *out untouched, unless value holds a ByteArray. The bytes belong to value: valid
/// until it is destroyed or changed.
inline bool ViewByteArray(const zel::Variant* value, ByteSpan* out) noexcept {
  if (value == nullptr || out == nullptr || value->tag != zel::variant_tag::kByteArray) {
    return false;
  }
  const zel::ByteVectorData words = detail::Load<zel::ByteVectorData>(*value);
  out->bytes = words.begin;
  out->length = static_cast<uint32_t>(words.end - words.begin);
  return true;
}

/// Destroys what value held and stores an Int32.
inline void SetInt32(zel::Variant* value, int32_t number) noexcept {
  if (value == nullptr) return;
  Destroy(value);
  value->tag = zel::variant_tag::kInt32;
  detail::CopyBytes(value->value, &number, sizeof number);
}

/// Sets the result returned to the sender (the view's SetValue of an Int32).
inline zel::ResultCode SetProcessingResult(IPropertyContainer* view, int32_t number) noexcept {
  zel::Variant value;
  detail::Clear(value);
  SetInt32(&value, number);
  return view->SetValue(kProcessingResultName, &value);
}

}  // namespace variants

/// One Variant, Empty at first, destroyed (by variants::Destroy) when the holder goes and at
/// each Reset. Not copyable; one thread at a time.
class VariantHolder {
 public:
  /// An Empty Variant.
  VariantHolder() noexcept { variants::detail::Clear(value_); }
  /// An Int32 Variant holding number (a context property's selector).
  explicit VariantHolder(int32_t number) noexcept {
    variants::detail::Clear(value_);
    variants::SetInt32(&value_, number);
  }
  VariantHolder(const VariantHolder&) = delete;
  VariantHolder& operator=(const VariantHolder&) = delete;
  ~VariantHolder() { variants::Destroy(&value_); }

  /// The Variant as it is: to read, or to pass to a context-property GetValue with the
  /// selector it holds.
  zel::Variant* get() noexcept { return &value_; }
  /// The Variant emptied first: to pass to a read that stores into it.
  zel::Variant* Reset() noexcept {
    variants::Destroy(&value_);
    return &value_;
  }
  /// The Variant, to read.
  const zel::Variant& value() const noexcept { return value_; }

 private:
  zel::Variant value_;
};

}  // namespace hdcorvid
