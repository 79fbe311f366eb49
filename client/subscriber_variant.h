// A Variant as a subscriber built apart from the module holds one: filled, read and
// destroyed through the public layout alone, without the module's own Variant code.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "client/process_heap.h"
#include "hdcorvid/variant.h"

namespace client {

using ByteVectorWords = zel::ByteVectorData;
using WideStringWords = zel::WideStringData;

// "a\0b" with C-style escapes: printable ASCII stays, \0 \t \n \r \\ \" are named, any
// other unit is \uXXXX.
inline std::string EscapedText(const zel::char16* text, size_t length) {
  std::string escaped;
  for (size_t i = 0; i < length; ++i) {
    const unsigned unit = static_cast<unsigned>(text[i]) & 0xffffu;
    switch (unit) {
      case 0:
        escaped += "\\0";
        break;
      case '\t':
        escaped += "\\t";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\r':
        escaped += "\\r";
        break;
      case '\\':
        escaped += "\\\\";
        break;
      case '"':
        escaped += "\\\"";
        break;
      default:
        if (unit >= 0x20 && unit < 0x7f) {
          escaped += static_cast<char>(unit);
        } else {
          char code[8];
          snprintf(code, sizeof code, "\\u%04x", unit);
          escaped += code;
        }
    }
  }
  return escaped;
}

// The words of a Variant's value area as Words.
template <class Words>
Words LoadWords(const zel::Variant& variant) {
  Words words;
  memcpy(&words, variant.value, sizeof words);
  return words;
}

// "Empty", "Int32 5", "Int64 0x100000002", "ByteArray 4 bytes: de ad be ef",
// "WideString "a\0b"", or the tag in hex. The content must be valid for its tag.
inline std::string DescribeVariant(const zel::Variant& variant) {
  char text[48];
  switch (variant.tag) {
    case zel::variant_tag::kEmpty:
      return "Empty";
    case zel::variant_tag::kInt32:
      snprintf(text, sizeof text, "Int32 %ld", static_cast<long>(LoadWords<int32_t>(variant)));
      return text;
    case zel::variant_tag::kInt64:
      snprintf(text, sizeof text, "Int64 0x%llx",
               static_cast<unsigned long long>(LoadWords<uint64_t>(variant)));
      return text;
    case zel::variant_tag::kByteArray: {
      const ByteVectorWords words = LoadWords<ByteVectorWords>(variant);
      const size_t count = static_cast<size_t>(words.end - words.begin);
      std::string described = "ByteArray " + std::to_string(count) +
                              (count == 1 ? " byte" : " bytes") + (count == 0 ? "" : ":");
      char hex[4];
      for (const uint8_t* byte = words.begin; byte != words.end; ++byte) {
        snprintf(hex, sizeof hex, " %02x", *byte);
        described += hex;
      }
      return described;
    }
    case zel::variant_tag::kWideString: {
      const WideStringWords words = LoadWords<WideStringWords>(variant);
      return "WideString \"" + EscapedText(words.data, words.size) + "\"";
    }
    default:
      snprintf(text, sizeof text, "tag 0x%04x", static_cast<unsigned>(variant.tag));
      return text;
  }
}

// Owns one Variant and whatever the module stores into it. Understands the tags this demo
// meets (Empty, Int32, Int64, ByteArray, WideString); Describe names any other by its tag
// and the destructor leaves it.
class SubscriberVariant {
 public:
  SubscriberVariant() : variant_{} {}
  explicit SubscriberVariant(int32_t number) : variant_{} {
    variant_.tag = zel::variant_tag::kInt32;
    memcpy(variant_.value, &number, sizeof number);
  }
  SubscriberVariant(const SubscriberVariant&) = delete;
  SubscriberVariant& operator=(const SubscriberVariant&) = delete;
  ~SubscriberVariant() { Destroy(); }

  zel::Variant* get() { return &variant_; }
  zel::VariantTag tag() const { return variant_.tag; }

  // True when every byte of the Variant is as it is in other.
  bool SameBytesAs(const zel::Variant& other) const {
    return memcmp(&variant_, &other, sizeof variant_) == 0;
  }

  // The bytes of a ByteArray; empty for any other tag.
  std::vector<uint8_t> Bytes() const {
    if (variant_.tag != zel::variant_tag::kByteArray) return {};
    ByteVectorWords words = Load<ByteVectorWords>();
    return std::vector<uint8_t>(words.begin, words.end);
  }

  // As DescribeVariant.
  std::string Describe() const { return DescribeVariant(variant_); }

 private:
  template <class Words>
  Words Load() const {
    return LoadWords<Words>(variant_);
  }

  template <class Words>
  void Store(const Words& words) {
    memcpy(variant_.value, &words, sizeof words);
  }

  // A released allocator slot holds the complement of the pointer it held.
  static zel::IAllocator* Released(zel::IAllocator* allocator) {
    allocator->Release();
    return reinterpret_cast<zel::IAllocator*>(~reinterpret_cast<uintptr_t>(allocator));
  }

  // A ByteArray's block goes back to the vector's own allocator (the process heap when it
  // has none); then the allocator reference is given back.
  void DestroyBytes() noexcept {
    ByteVectorWords words = Load<ByteVectorWords>();
    if (words.begin != nullptr) FreeContentBlock(words.allocator, words.begin);
    words.end = words.begin;
    if (words.allocator != nullptr) words.allocator = Released(words.allocator);
    Store(words);
  }

  // A WideString frees its block only when the text left the inline buffer, through the
  // string's own allocator (the process heap when it has none), as the framework string's
  // destructor does; then the allocator reference is given back.
  void DestroyWideString() noexcept {
    WideStringWords words = Load<WideStringWords>();
    const void* inlineText = variant_.value + offsetof(WideStringWords, inlineText);
    if (words.data != inlineText) FreeContentBlock(words.allocator, words.data);
    if (words.allocator != nullptr) words.allocator = Released(words.allocator);
    Store(words);
  }

  void Destroy() noexcept {
    if (variant_.tag == zel::variant_tag::kByteArray) DestroyBytes();
    if (variant_.tag == zel::variant_tag::kWideString) DestroyWideString();
    variant_.tag = zel::variant_tag::kEmpty;
  }

  zel::Variant variant_;
};

}  // namespace client
