// The framework string: narrow (8-bit) and wide (UTF-16) text with a 16-byte inline
// buffer and an optional counted allocator. Heap buffers come from AllocateBlock with
// the string's own allocator (null: the process heap).
//
// The layout is part of the binary interface: strings travel inside Variant values.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <cstring>
#include <stdexcept>
#include <utility>

#include "zel/abi.h"
#include "zel/interfaces.h"
#include "zel/ref_ptr.h"
#include "zel/rtl/memory/heap.h"
#include "zel/runtime_check.h"
#include "zel/string_layout.h"

namespace zel {

// One released heap buffer whose freeing waits until the operation that released it has
// finished reading its own characters. Frees what it holds when destroyed.
class DeferredFree {
 public:
  DeferredFree() noexcept = default;
  DeferredFree(const DeferredFree&) = delete;
  DeferredFree& operator=(const DeferredFree&) = delete;
  ~DeferredFree() { FreeHeld(); }

  // Takes over a block of the string whose allocator field is given; a block already
  // held is freed first.
  void Hold(void* block, const RefPtr<IAllocator>* allocatorField) noexcept {
    FreeHeld();
    block_ = block;
    allocatorField_ = allocatorField;
  }

  void FreeHeld() noexcept {
    if (block_ == nullptr) return;
    FreeBlock(allocatorField_->get(), std::exchange(block_, nullptr));
  }

  void* block() const noexcept { return block_; }

 private:
  void* block_ = nullptr;
  const RefPtr<IAllocator>* allocatorField_ = nullptr;
};

template <class CharT>
struct StringLayout;

template <class CharT>
class basic_string_t {
  static_assert(sizeof(CharT) == 1 || sizeof(CharT) == 2, "narrow or UTF-16 characters");

 public:
  typedef CharT value_type;

  // Characters that fit in the inline buffer, terminator excluded: 15 narrow, 7 wide.
  static constexpr uint32_t kInlineCapacity = 16 / sizeof(CharT) - 1;
  // The longest text: 0xfffffffd narrow, 0x7ffffffe wide characters.
  static constexpr uint32_t kMaxSize = sizeof(CharT) == 1 ? 0xfffffffdu : 0x7ffffffeu;

  // Holds a counted reference to allocator; null means the process heap.
  explicit basic_string_t(IAllocator* allocator = nullptr) noexcept
      : data_(inline_), allocator_(RefPtr<IAllocator>::Share(allocator)) {}

  // A null text gives an empty string.
  explicit basic_string_t(const CharT* text, IAllocator* allocator = nullptr)
      : basic_string_t(allocator) {
    append(text);
  }

  // The copy uses the other string's allocator.
  basic_string_t(const basic_string_t& other) : basic_string_t(other.allocator()) {
    append(other.data_, other.size_);
  }

  basic_string_t& operator=(const basic_string_t& other) {
    assign(other);
    return *this;
  }

  ~basic_string_t() { FreeHeapBuffer(); }

  const CharT* data() const noexcept { return data_; }
  CharT* data() noexcept { return data_; }
  const CharT* c_str() const noexcept { return data_; }
  uint32_t size() const noexcept { return size_; }
  uint32_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }
  IAllocator* allocator() const noexcept { return allocator_.get(); }
  bool uses_inline_buffer() const noexcept { return data_ == inline_; }

  const CharT& operator[](uint32_t index) const noexcept { return data_[index]; }
  CharT& operator[](uint32_t index) noexcept { return data_[index]; }

  // A null or empty text appends nothing.
  basic_string_t& append(const CharT* text) {
    if (text != nullptr) append(text, TextLength(text));
    return *this;
  }

  // The run may lie inside this string: the old buffer outlives the copy.
  basic_string_t& append(const CharT* run, uint32_t length) {
    DeferredFree released;
    reserve_extra(length, &released);
    MoveCharacters(data_ + size_, run, length);
    SetSize(size_ + length);
    return *this;
  }

  basic_string_t& append(uint32_t count, CharT character) {
    reserve_extra(count);
    FillCharacters(data_ + size_, character, count);
    SetSize(size_ + count);
    return *this;
  }

  // Same allocator: the characters are copied into the existing buffer. Otherwise the
  // target takes a copy made with the source's allocator.
  basic_string_t& assign(const basic_string_t& other) {
    if (&other == this) return *this;
    if (other.allocator() == allocator()) {
      if (size_ < other.size_) resize_extra_at(other.size_ - size_, size_);
      std::memcpy(data_, other.data_, CharacterBytes(other.size_));
      SetSize(other.size_);
    } else {
      basic_string_t copy(other);
      swap(copy);
    }
    return *this;
  }

  // The range may be part of this string's own text.
  basic_string_t& assign(const CharT* first, const CharT* last) {
    const uint32_t length = static_cast<uint32_t>(last - first);
    if (length > size_) resize(length);
    MoveCharacters(data_, first, length);
    SetSize(length);
    return *this;
  }

  // New characters are 0; a shorter size keeps the buffer.
  void resize(uint32_t length) {
    if (length > size_) {
      reserve_extra(length - size_);
      FillCharacters(data_ + size_, CharT(0), length - size_);
    }
    SetSize(length);
  }

  // Exchanges texts, buffers and allocators; inline texts change inline buffers, and each
  // string then points at its own.
  void swap(basic_string_t& other) noexcept {
    CharT* const heapData = uses_inline_buffer() ? nullptr : data_;
    CharT* const otherHeapData = other.uses_inline_buffer() ? nullptr : other.data_;
    std::swap(inline_, other.inline_);
    data_ = otherHeapData != nullptr ? otherHeapData : inline_;
    other.data_ = heapData != nullptr ? heapData : other.inline_;
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    std::swap(allocator_, other.allocator_);
  }

  // Makes room for count more characters. The caller writes them and the terminator.
  // A released heap buffer goes to released when given, else it is freed at once.
  void reserve_extra(uint32_t count, DeferredFree* released = nullptr) {
    if (count <= capacity_ - size_) return;
    const bool withinLimit = count < kMaxSize + 1 - size_;
    ZEL_CHECK(withinLimit);
    if (!withinLimit) throw std::length_error("zel::basic_string_t::reserve_extra()");
    MoveToNewBuffer(GrownCapacity(size_ + count), released);
  }

  // Opens a gap of count characters at position (at most size()); the caller fills the gap.
  void resize_extra_at(uint32_t count, uint32_t position) {
    if (count <= capacity_ - size_) {
      MoveCharacters(data_ + position + count, data_ + position, size_ - position);
      SetSize(size_ + count);
      return;
    }
    if (size_ >= kGapLimit || count >= kGapLimit - size_) {
      throw std::length_error("zel::basic_string_t::resize_extra_at");
    }
    const uint32_t newCapacity = GrownCapacity(size_ + count);
    CharT* const fresh = AllocateCharacters(newCapacity);
    std::memcpy(fresh, data_, CharacterBytes(position));
    std::memcpy(fresh + position + count, data_ + position, CharacterBytes(size_ - position));
    FreeHeapBuffer();
    data_ = fresh;
    capacity_ = newCapacity;
    SetSize(size_ + count);
  }

 private:
  template <class>
  friend struct StringLayout;

  // resize_extra_at refuses to reach this many characters, for either character type.
  static constexpr uint32_t kGapLimit = 0x7fffffffu;

  static uint32_t TextLength(const CharT* text) noexcept {
    uint32_t length = 0;
    while (text[length] != CharT(0)) ++length;
    return length;
  }

  static size_t CharacterBytes(uint32_t count) noexcept {
    return static_cast<size_t>(count) * sizeof(CharT);
  }

  static void MoveCharacters(CharT* target, const CharT* source, uint32_t count) noexcept {
    if (count != 0) std::memmove(target, source, CharacterBytes(count));
  }

  static void FillCharacters(CharT* target, CharT character, uint32_t count) noexcept {
    for (uint32_t i = 0; i < count; ++i) target[i] = character;
  }

  // At least doubles the capacity; the doubling is clamped to kMaxSize so that neither
  // the capacity nor the block's byte count wraps around 32 bits.
  uint32_t GrownCapacity(uint32_t required) const noexcept {
    const uint32_t doubled = capacity_ > kMaxSize / 2 ? kMaxSize : capacity_ * 2;
    return doubled > required ? doubled : required;
  }

  CharT* AllocateCharacters(uint32_t capacity) {
    return static_cast<CharT*>(
        AllocateBlock(allocator_.get(), (static_cast<size_t>(capacity) + 1) * sizeof(CharT)));
  }

  // The new buffer exists before the old one is given up, so a failure changes nothing.
  void MoveToNewBuffer(uint32_t newCapacity, DeferredFree* released) {
    CharT* const fresh = AllocateCharacters(newCapacity);
    std::memcpy(fresh, data_, CharacterBytes(size_));
    fresh[size_] = CharT(0);
    if (!uses_inline_buffer()) GiveUpHeapBuffer(released);
    data_ = fresh;
    capacity_ = newCapacity;
  }

  // To the record when there is one, else back to the allocator at once.
  void GiveUpHeapBuffer(DeferredFree* released) noexcept {
    if (released != nullptr) {
      released->Hold(data_, &allocator_);
    } else {
      FreeBlock(allocator_.get(), data_);
    }
  }

  void FreeHeapBuffer() noexcept {
    if (!uses_inline_buffer()) FreeBlock(allocator_.get(), data_);
  }

  void SetSize(uint32_t size) noexcept {
    size_ = size;
    data_[size] = CharT(0);
  }

  CharT* data_;
  uint32_t size_ = 0;
  uint32_t capacity_ = kInlineCapacity;
  RefPtr<IAllocator> allocator_;
  CharT inline_[kInlineCapacity + 1] = {};
};

typedef basic_string_t<char> string_t;
typedef basic_string_t<char16> wstring_t;

// The class and the published words (zel/string_layout.h) must never drift apart.
template <class CharT>
struct StringLayout {
  typedef basic_string_t<CharT> String;
  typedef StringData<CharT> Words;
  static_assert(offsetof(String, data_) == offsetof(Words, data), "data");
  static_assert(offsetof(String, size_) == offsetof(Words, size), "size");
  static_assert(offsetof(String, capacity_) == offsetof(Words, capacity), "capacity");
  static_assert(offsetof(String, allocator_) == offsetof(Words, allocator), "allocator");
  static_assert(offsetof(String, inline_) == offsetof(Words, inlineText), "inline buffer");
  static_assert(sizeof(String) == sizeof(Words), "string size");
  static constexpr bool kPinned = true;
};

static_assert(sizeof(RefPtr<IAllocator>) == sizeof(void*), "a counted reference is one pointer");
static_assert(StringLayout<char>::kPinned && StringLayout<char16>::kPinned, "string layouts");

}  // namespace zel
