/// @file
/// The words of the framework string as they lie in memory: what a subscriber reads and
/// destroys when a String or WideString Variant reaches it. Self-contained: needs only
/// <stdint.h> and <stddef.h>.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "zel/abi.h"

namespace zel {

class IAllocator;

/// The framework string. data points at inlineText while the text fits there (15 narrow,
/// 7 wide characters and the terminator), else at a heap block of at least capacity + 1
/// characters that came from allocator (null: the process heap). The text is NUL-terminated;
/// size excludes the NUL. Destroying the string: free a heap block through allocator (or the
/// process heap), then Release allocator when it is not null.
template <class CharT>
struct StringData {
  CharT* data;                           ///< the text: inlineText or a heap block
  uint32_t size;                         ///< characters, without the NUL
  uint32_t capacity;                     ///< characters the heap block holds before its NUL
  IAllocator* allocator;                 ///< counted reference, or null
  CharT inlineText[16 / sizeof(CharT)];  ///< the text while it fits
};

typedef StringData<char> NarrowStringData;  ///< what a String Variant holds
typedef StringData<char16> WideStringData;  ///< what a WideString Variant holds

static_assert(offsetof(WideStringData, size) == sizeof(void*), "size");
static_assert(offsetof(WideStringData, capacity) == sizeof(void*) + 4, "capacity");
static_assert(offsetof(WideStringData, allocator) == sizeof(void*) + 8, "allocator");
static_assert(offsetof(WideStringData, inlineText) == 2 * sizeof(void*) + 8, "inline text");
static_assert(sizeof(WideStringData) == 2 * sizeof(void*) + 24, "wide string size");
static_assert(sizeof(NarrowStringData) == sizeof(WideStringData), "narrow string size");
ZEL_PIN_32(sizeof(WideStringData) == 32);
ZEL_PIN_32(offsetof(WideStringData, allocator) == 12);
ZEL_PIN_32(offsetof(WideStringData, inlineText) == 16);

}  // namespace zel
