// A line of text in a fixed buffer, built by appending; what does not fit is cut off.
#pragma once

#include <stddef.h>
#include <stdint.h>

class Text {
 public:
  static constexpr uint32_t kCapacity = 159;

  Text() { text_[0] = '\0'; }
  explicit Text(const char* text) : Text() { Add(text); }

  Text& Add(const char* text);
  Text& Add(const char* bytes, uint32_t count);
  Text& Add(const Text& text) { return Add(text.c_str(), text.length()); }
  Text& Add(char character) { return Add(&character, 1); }
  Text& Decimal(int32_t value);
  // "0x" and the digits, without leading zeros (64-bit: no division, which would need the
  // C runtime's helpers).
  Text& Hex(uint64_t value);
  // Two lower-case digits.
  Text& HexByte(uint8_t value);
  // UTF-16 text: printable ASCII as it is, '"' and '\' escaped, anything else as \uXXXX.
  Text& Wide(const wchar_t* text, uint32_t count);
  Text& Wide(const wchar_t* text);

  const char* c_str() const { return text_; }
  uint32_t length() const { return length_; }
  bool operator==(const Text& other) const;
  bool operator!=(const Text& other) const { return !(*this == other); }
  bool Equals(const char* text) const;

 private:
  char text_[kCapacity + 1];
  uint32_t length_ = 0;
};

// Length of a NUL-terminated text.
uint32_t Length(const char* text);
uint32_t Length(const wchar_t* text);
bool SameText(const char* left, const char* right);
