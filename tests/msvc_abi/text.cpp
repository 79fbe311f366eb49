/*
 * Builds and compares short lines of text without heap memory or C runtime formatting. Numbers and
 * wide text are turned into characters here and appended through the counted Add, which alone
 * enforces the capacity, so chained calls cannot overrun the buffer.
 */
#include "text.h"

uint32_t Length(const char* text) {
  uint32_t length = 0;
  while (text[length] != '\0') ++length;
  return length;
}

uint32_t Length(const wchar_t* text) {
  uint32_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

bool SameText(const char* left, const char* right) {
  for (;; ++left, ++right) {
    if (*left != *right) return false;
    if (*left == '\0') return true;
  }
}

Text& Text::Add(const char* text) {
  return Add(text, Length(text));
}

Text& Text::Add(const char* bytes, uint32_t count) {
  // The array has one char beyond kCapacity, so the NUL always fits: at length 155, adding 10
  // chars stores 4 and drops 6.
  for (uint32_t i = 0; i < count && length_ < kCapacity; ++i) text_[length_++] = bytes[i];
  text_[length_] = '\0';
  return *this;
}

Text& Text::Decimal(int32_t value) {
  uint32_t magnitude = static_cast<uint32_t>(value);
  if (value < 0) {
    Add('-');
    // Negating the unsigned value also works for the lowest int32_t, giving 2147483648 where a
    // signed negation would overflow.
    magnitude = 0u - magnitude;
  }
  char digits[10];
  uint32_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  while (count != 0) Add(digits[--count]);
  return *this;
}

Text& Text::Hex(uint64_t value) {
  Add("0x");
  bool started = false;
  for (int shift = 60; shift >= 0; shift -= 4) {
    uint32_t digit = static_cast<uint32_t>(value >> shift) & 0xF;
    // Zeros count once a digit was written, and the last digit always does: 0 gives "0x0".
    if (digit != 0 || started || shift == 0) {
      Add("0123456789abcdef"[digit]);
      started = true;
    }
  }
  return *this;
}

Text& Text::HexByte(uint8_t value) {
  Add("0123456789abcdef"[value >> 4]);
  return Add("0123456789abcdef"[value & 0xF]);
}

Text& Text::Wide(const wchar_t* text, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t unit = static_cast<uint16_t>(text[i]);
    if (unit == '"' || unit == '\\') {
      Add('\\').Add(static_cast<char>(unit));
    } else if (unit >= 0x20 && unit < 0x7F) {
      Add(static_cast<char>(unit));
    } else if (unit == 0) {
      Add("\\0");
    } else {
      Add("\\u");
      for (int shift = 12; shift >= 0; shift -= 4) Add("0123456789abcdef"[(unit >> shift) & 0xF]);
    }
  }
  return *this;
}

Text& Text::Wide(const wchar_t* text) {
  return Wide(text, Length(text));
}

bool Text::operator==(const Text& other) const {
  return SameText(text_, other.text_);
}

bool Text::Equals(const char* text) const {
  return SameText(text_, text);
}
