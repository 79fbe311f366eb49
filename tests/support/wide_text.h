// Readable forms of wide framework strings for test expectations.
#pragma once

#include <string>

#include "zel/rtl/string/basic_string.h"

namespace testsupport {

// An ASCII text as a framework wide string.
inline zel::wstring_t Wide(const char* ascii) {
  zel::wstring_t text;
  for (; *ascii != 0; ++ascii) text.append(1, static_cast<zel::char16>(*ascii));
  return text;
}

// ASCII as it is; any other unit shows as '?', an embedded NUL as "\0".
inline std::string Ascii(const zel::char16* text, uint32_t length) {
  std::string result;
  for (uint32_t i = 0; i < length; ++i) {
    zel::char16 unit = text[i];
    if (unit == 0) {
      result += "\\0";
    } else {
      result += unit < 0x80 ? static_cast<char>(unit) : '?';
    }
  }
  return result;
}

inline std::string Ascii(const zel::wstring_t& text) {
  return Ascii(text.data(), text.size());
}

}  // namespace testsupport
