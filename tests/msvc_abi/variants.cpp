#include "variants.h"

#include <stddef.h>

#include "freestanding.h"
#include "hdcorvid/variant_helpers.h"

namespace variants {
namespace {

namespace tag = zel::variant_tag;

// The value is raw bytes, so memcpy avoids the alignment and aliasing trouble of a cast. T must be
// trivially copyable.
template <class T>
T Load(const zel::Variant& variant) {
  T value;
  memcpy(&value, variant.value, sizeof value);
  return value;
}

template <class T>
void Store(zel::Variant& variant, const T& value) {
  memcpy(variant.value, &value, sizeof value);
}

const zel::char16* InlineText(const zel::Variant& variant) {
  return reinterpret_cast<const zel::char16*>(variant.value +
                                              offsetof(zel::WideStringData, inlineText));
}

// A block of the module's without an allocator: one of the process heap's, or null when the
// content holds no such block.
const void* ProcessHeapBlock(const zel::Variant& variant) {
  if (variant.tag == tag::kByteArray) {
    const auto bytes = Load<zel::ByteVectorData>(variant);
    return bytes.allocator == nullptr ? bytes.begin : nullptr;
  }
  if (variant.tag == tag::kWideString) {
    const auto string = Load<zel::WideStringData>(variant);
    const bool inlineText = string.data == InlineText(variant);
    return string.allocator == nullptr && !inlineText ? string.data : nullptr;
  }
  return nullptr;
}

}  // namespace

zel::Variant Int32(int32_t value) {
  zel::Variant variant{};
  variant.tag = tag::kInt32;
  Store(variant, value);
  return variant;
}

zel::Variant ByteArrayFrom(zel::IAllocator& allocator, const uint8_t* bytes, uint32_t count) {
  auto* block = static_cast<uint8_t*>(allocator.Allocate(count));
  memcpy(block, bytes, count);
  allocator.AddRef();
  zel::Variant variant{};
  variant.tag = tag::kByteArray;
  // End and capacity end coincide, since the block is exactly count bytes long.
  Store(variant, zel::ByteVectorData{block, block + count, block + count, &allocator});
  return variant;
}

zel::Variant WideStringFrom(zel::IAllocator& allocator, const wchar_t* text, uint32_t length) {
  zel::Variant variant{};
  variant.tag = tag::kWideString;
  zel::WideStringData string{};
  // One unit is kept for the NUL, so text of exactly this length still stays inline.
  const uint32_t inlineCapacity = sizeof string.inlineText / sizeof(zel::char16) - 1;
  zel::char16* characters = const_cast<zel::char16*>(InlineText(variant));
  if (length > inlineCapacity) {
    characters = static_cast<zel::char16*>(allocator.Allocate((length + 1) * sizeof(zel::char16)));
  }
  memcpy(characters, text, length * sizeof(zel::char16));
  characters[length] = 0;
  // Taken for inline text as well, to match the Release in Give.
  allocator.AddRef();
  string.data = characters;
  string.size = length;
  string.capacity = length > inlineCapacity ? length : inlineCapacity;
  string.allocator = &allocator;
  // The inline text is already in place: store the words before it only.
  memcpy(variant.value, &string, offsetof(zel::WideStringData, inlineText));
  return variant;
}

Text Describe(const zel::Variant& variant) {
  switch (variant.tag) {
    case tag::kEmpty:
      return Text("Empty");
    case tag::kInt32:
      return Text("Int32 ").Decimal(Load<int32_t>(variant));
    case tag::kInt64:
      return Text("Int64 ").Hex(static_cast<uint64_t>(Load<int64_t>(variant)));
    case tag::kByteArray: {
      const auto bytes = Load<zel::ByteVectorData>(variant);
      const uint32_t count = static_cast<uint32_t>(bytes.end - bytes.begin);
      Text text = Text("ByteArray ").Decimal(static_cast<int32_t>(count)).Add(" bytes");
      // The colon comes with the first byte only, so an empty array reads "ByteArray 0 bytes".
      // Long arrays are cut off at the capacity of Text.
      for (uint32_t i = 0; i < count; ++i) text.Add(i == 0 ? ": " : " ").HexByte(bytes.begin[i]);
      return text;
    }
    case tag::kWideString: {
      const auto string = Load<zel::WideStringData>(variant);
      return Text("WideString \"").Wide(string.data, string.size).Add('"');
    }
    default:
      return Text("tag ").Hex(variant.tag);
  }
}

const char* LayoutProblem(const zel::Variant& variant) {
  if (variant.tag == tag::kByteArray) {
    const auto bytes = Load<zel::ByteVectorData>(variant);
    // Two shapes are valid: three null pointers for an array without a block, or begin <= end <=
    // capacityEnd with begin set.
    const bool allNull =
        bytes.begin == nullptr && bytes.end == nullptr && bytes.capacityEnd == nullptr;
    const bool ordered =
        bytes.begin != nullptr && bytes.begin <= bytes.end && bytes.end <= bytes.capacityEnd;
    if (!allNull && !ordered) return "ByteArray pointers neither null together nor ordered";
  }
  if (variant.tag == tag::kWideString) {
    const auto string = Load<zel::WideStringData>(variant);
    const uint32_t inlineCapacity = sizeof string.inlineText / sizeof(zel::char16) - 1;
    if (string.data == nullptr) return "WideString without text";
    if (string.size > string.capacity) return "WideString size beyond its capacity";
    // Reads the unit just after the text, so the null and capacity checks must come first.
    if (string.data[string.size] != 0) return "WideString not NUL-terminated";
    if (string.data == InlineText(variant) && string.size > inlineCapacity) {
      return "WideString inline text longer than the inline buffer";
    }
  }
  return nullptr;
}

void Destroy(Checks& checks, zel::Variant& variant) {
  const void* block = ProcessHeapBlock(variant);
  if (block != nullptr && HeapValidate(GetProcessHeap(), 0, block) == 0) {
    checks.That(Describe(variant).Add(": its block is a block of the process heap"), false,
                "HeapValidate refused it");
    memset(&variant, 0, sizeof variant);
    return;
  }
  checks.That(
      Text("the SDK's Destroy of a ").Add(variant.tag == tag::kByteArray ? "ByteArray" : "Variant"),
      hdcorvid::variants::Destroy(&variant), "it refused the tag");
}

}  // namespace variants
