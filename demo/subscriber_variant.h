// A Variant as a subscriber built apart from the module holds one: filled, read and
// destroyed through the public layout alone, without the module's own Variant code.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "hdcorvid/variant.h"
#include "zel/rtl/memory/heap.h"

namespace demo {

// The four words of a ByteVector as they lie in the value area.
struct ByteVectorWords {
  uint8_t* begin;
  uint8_t* end;
  uint8_t* capacityEnd;
  zel::IAllocator* allocator;  // counted, or null for the process heap
};
static_assert(offsetof(ByteVectorWords, begin) == zel::ByteVectorLayout::kBegin, "begin");
static_assert(offsetof(ByteVectorWords, end) == zel::ByteVectorLayout::kEnd, "end");
static_assert(offsetof(ByteVectorWords, capacityEnd) == zel::ByteVectorLayout::kCapacityEnd,
              "capacity end");
static_assert(offsetof(ByteVectorWords, allocator) == zel::ByteVectorLayout::kAllocator,
              "allocator");
static_assert(sizeof(ByteVectorWords) == sizeof(zel::ByteVector), "ByteVector size");

// Owns one Variant and whatever the module stores into it. Understands the tags this demo
// meets (Empty, Int32, ByteArray); Describe names any other and the destructor leaves it.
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

  // The bytes of a ByteArray; empty for any other tag.
  std::vector<uint8_t> Bytes() const {
    if (variant_.tag != zel::variant_tag::kByteArray) return {};
    ByteVectorWords words = Words();
    return std::vector<uint8_t>(words.begin, words.end);
  }

  // "Empty", "Int32 5", "ByteArray of 4 bytes: de ad be ef", or the tag in hex.
  std::string Describe() const {
    char text[32];
    switch (variant_.tag) {
      case zel::variant_tag::kEmpty:
        return "Empty";
      case zel::variant_tag::kInt32: {
        int32_t number = 0;
        memcpy(&number, variant_.value, sizeof number);
        return "Int32 " + std::to_string(number);
      }
      case zel::variant_tag::kByteArray: {
        std::vector<uint8_t> bytes = Bytes();
        std::string described = "ByteArray of " + std::to_string(bytes.size()) + " bytes:";
        for (uint8_t byte : bytes) {
          snprintf(text, sizeof text, " %02x", byte);
          described += text;
        }
        return described;
      }
      default:
        snprintf(text, sizeof text, "tag 0x%04x", static_cast<unsigned>(variant_.tag));
        return text;
    }
  }

 private:
  ByteVectorWords Words() const {
    ByteVectorWords words;
    memcpy(&words, variant_.value, sizeof words);
    return words;
  }

  // A ByteArray's block goes back to the vector's own allocator (the process heap when it
  // has none); then the allocator reference is given back and its slot complemented.
  void Destroy() noexcept {
    if (variant_.tag == zel::variant_tag::kByteArray) {
      ByteVectorWords words = Words();
      if (words.begin != nullptr) zel::FreeBlock(words.allocator, words.begin);
      words.end = words.begin;
      if (words.allocator != nullptr) {
        words.allocator->Release();
        words.allocator =
            reinterpret_cast<zel::IAllocator*>(~reinterpret_cast<uintptr_t>(words.allocator));
      }
      memcpy(variant_.value, &words, sizeof words);
    }
    variant_.tag = zel::variant_tag::kEmpty;
  }

  zel::Variant variant_;
};

}  // namespace demo
