// Conversions between narrow text in the process locale's multibyte encoding and UTF-16,
// and formatted appends of numbers to wide strings.
#pragma once

#include <stdint.h>

#include "zel/abi.h"
#include "zel/rtl/string/basic_string.h"

namespace zel {

// Replaces target's text with the conversion of [first, last). 0, 0x80000046 for text the
// locale cannot decode (target untouched), 0x80000041 when the target cannot grow. Never throws.
ResultCode NarrowToWide(const char* first, const char* last, wstring_t& target) noexcept;
// Replaces target's text with the conversion of [first, last). 0, 0x80000046 for a code
// point the locale cannot encode (target untouched), 0x80000041 when the target cannot grow.
ResultCode WideToNarrow(const char16* first, const char16* last, string_t& target) noexcept;

// Settings of one formatted append.
struct FormatOptions {
  uint32_t width = 0;    // minimum characters produced; 0: no fill
  int32_t adjust = 1;    // < 0 fill after the body, 0 between prefix and body, > 0 before all
  uint32_t fill = 0x20;  // above 0xffff: no fill is written
  bool showbase = false;
};

// Appends fill, prefix and body as format says; the number of characters appended (fill
// counts only when written). Throws what the string throws, leaving target as it was.
uint32_t AppendFormatted(wstring_t& target, const FormatOptions& format, const char16* body,
                         uint32_t bodyLength, const char16* prefix, uint32_t prefixLength);
// Appends value in base (2 to 36) with lowercase digits, laid out by format; showbase writes
// "0x" in base 16 and "0" in base 8. Another base fails a runtime check and appends nothing.
uint32_t AppendUnsigned(wstring_t& target, uint32_t base, const FormatOptions& format,
                        uint32_t value);

}  // namespace zel
