// Variants as a subscriber sees them: read, described and destroyed through the published
// layouts (ByteVectorData, WideStringData) only.
#pragma once

#include <stdint.h>

#include "checks.h"
#include "hdcorvid/variant.h"
#include "text.h"
#include "zel/interfaces.h"

namespace variants {

zel::Variant Int32(int32_t value);
// Host-made contents: the block comes from allocator, which the Variant holds a reference to.
zel::Variant ByteArrayFrom(zel::IAllocator& allocator, const uint8_t* bytes, uint32_t count);
zel::Variant WideStringFrom(zel::IAllocator& allocator, const wchar_t* text, uint32_t length);

// "Empty", "Int32 -1", "Int64 0x100000002", "ByteArray 3 bytes: 09 08 07", "WideString "a\0b"".
Text Describe(const zel::Variant& variant);
// What breaks the layout's promises (pointers null together or ordered, text NUL-terminated,
// size within capacity, inline text within the inline buffer); null when nothing does.
const char* LayoutProblem(const zel::Variant& variant);
// Frees what the Variant holds with the SDK's helper (hdcorvid/variant_helpers.h) and leaves
// it Empty; a block without an allocator is validated on the process heap first.
void Destroy(Checks& checks, zel::Variant& variant);

}  // namespace variants
