#include "zel/rtl/string/conversion.h"

#include <stddef.h>
#include <stdint.h>

#include "zel/rtl/error_handling/result_codes.h"
#include "zel/runtime_check.h"
#include "zel/system/platform.h"

namespace zel {
namespace {

constexpr uint32_t kLastBmpCodePoint = 0xffff;
constexpr uint32_t kLastCodePoint = 0x10ffff;
constexpr uint32_t kHighSurrogateFirst = 0xd800;
constexpr uint32_t kLowSurrogateFirst = 0xdc00;
constexpr uint32_t kSurrogatePayloadMask = 0x3ff;
constexpr uint32_t kSupplementaryBase = 0x10000;
constexpr size_t kEncodeBufferSize = 8;

// One character of narrow text: its code point and the bytes it takes.
struct NarrowCharacter {
  uint32_t codePoint;
  size_t bytes;
};

// Decodes the character at position with a fresh conversion state. False for an invalid
// or incomplete sequence, or a code point that UTF-16 cannot hold.
bool DecodeNarrow(const char* position, const char* last, NarrowCharacter& character) {
  if (*position == 0) {
    character = {0, 1};
    return true;
  }
  uint32_t codePoint = 0;
  const size_t used =
      platform::DecodeMultibyte(position, static_cast<size_t>(last - position), &codePoint);
  if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) return false;
  if (codePoint > kLastCodePoint) return false;
  // A non-zero byte never decodes to NUL; should the runtime say so, take the byte alone.
  character = {codePoint, used == 0 ? 1 : used};
  return true;
}

uint32_t UnitsOf(uint32_t codePoint) {
  return codePoint > kLastBmpCodePoint ? 2 : 1;
}

// Stores codePoint at out as one unit or a surrogate pair; the units stored.
uint32_t StoreUnits(uint32_t codePoint, char16* out) {
  if (codePoint <= kLastBmpCodePoint) {
    out[0] = static_cast<char16>(codePoint);
    return 1;
  }
  const uint32_t payload = codePoint - kSupplementaryBase;
  out[0] = static_cast<char16>(kHighSurrogateFirst + (payload >> 10));
  out[1] = static_cast<char16>(kLowSurrogateFirst + (payload & kSurrogatePayloadMask));
  return 2;
}

bool IsHighSurrogate(uint32_t unit) {
  return unit >= kHighSurrogateFirst && unit < kLowSurrogateFirst;
}
bool IsLowSurrogate(uint32_t unit) {
  return unit >= kLowSurrogateFirst && unit <= kLowSurrogateFirst + kSurrogatePayloadMask;
}

// One code point of UTF-16 text and the units it takes.
struct WideCharacter {
  uint32_t codePoint;
  uint32_t units;
};

// A high surrogate pairs only with a low surrogate inside the range; any other unit,
// an unpaired surrogate included, stands for itself.
WideCharacter NextCodePoint(const char16* position, const char16* last) {
  const uint32_t unit = static_cast<uint32_t>(position[0]);
  if (IsHighSurrogate(unit) && last - position >= 2) {
    const uint32_t next = static_cast<uint32_t>(position[1]);
    if (IsLowSurrogate(next)) {
      return {kSupplementaryBase + ((unit & kSurrogatePayloadMask) << 10) +
                  (next & kSurrogatePayloadMask),
              2};
    }
  }
  return {unit, 1};
}

// Encodes codePoint with a fresh conversion state; false when the locale cannot.
bool EncodeNarrow(uint32_t codePoint, char (&buffer)[kEncodeBufferSize], size_t& length) {
  if (codePoint == 0) {
    buffer[0] = 0;
    length = 1;
    return true;
  }
  length = 0;
  const int error = platform::EncodeMultibyte(codePoint, buffer, &length);
  return error == 0 && length != 0 && length <= kEncodeBufferSize;
}

// Resizes target to length characters; any failure of the string is out of memory.
template <class String>
ResultCode ResizeTarget(String& target, uint64_t length) noexcept {
  // A count beyond 32 bits cannot be a string's size; refusing it keeps it from wrapping.
  if (length > UINT32_MAX) return result::kOutOfMemory;
  try {
    target.resize(static_cast<uint32_t>(length));
  } catch (...) {
    return result::kOutOfMemory;
  }
  return result::kNoError;
}

uint64_t CountUnits(const char* first, const char* last, bool& valid) {
  uint64_t units = 0;
  NarrowCharacter character;
  for (const char* position = first; position < last; position += character.bytes) {
    if (!DecodeNarrow(position, last, character)) {
      valid = false;
      return 0;
    }
    units += UnitsOf(character.codePoint);
  }
  valid = true;
  return units;
}

// Writes at most capacity units; the locale is the same as for counting unless another
// thread changed it in between.
void WriteUnits(const char* first, const char* last, char16* out, uint64_t capacity) {
  uint64_t written = 0;
  NarrowCharacter character;
  for (const char* position = first; position < last; position += character.bytes) {
    if (!DecodeNarrow(position, last, character)) return;
    if (written + UnitsOf(character.codePoint) > capacity) return;
    written += StoreUnits(character.codePoint, out + written);
  }
}

uint64_t CountBytes(const char16* first, const char16* last, bool& valid) {
  uint64_t bytes = 0;
  char buffer[kEncodeBufferSize];
  for (const char16* position = first; position < last;) {
    const WideCharacter character = NextCodePoint(position, last);
    size_t length = 0;
    if (!EncodeNarrow(character.codePoint, buffer, length)) {
      valid = false;
      return 0;
    }
    bytes += length;
    position += character.units;
  }
  valid = true;
  return bytes;
}

// Writes at most capacity bytes (see WriteUnits).
void WriteBytes(const char16* first, const char16* last, char* out, uint64_t capacity) {
  uint64_t written = 0;
  char buffer[kEncodeBufferSize];
  for (const char16* position = first; position < last;) {
    const WideCharacter character = NextCodePoint(position, last);
    size_t length = 0;
    if (!EncodeNarrow(character.codePoint, buffer, length)) return;
    if (written + length > capacity) return;
    for (size_t i = 0; i < length; ++i) out[written + i] = buffer[i];
    written += length;
    position += character.units;
  }
}

bool WritesFill(const FormatOptions& format, uint32_t fillCount) {
  return fillCount != 0 && format.fill <= kLastBmpCodePoint;
}

constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr uint32_t kLowestBase = 2;
constexpr uint32_t kHighestBase = 36;
// Base 2 of a 32-bit value.
constexpr uint32_t kMostDigits = 32;

// Writes value's digits in reading order to the end of digits; the index of the first.
uint32_t WriteDigits(uint32_t value, uint32_t base, char16 (&digits)[kMostDigits]) {
  uint32_t first = kMostDigits;
  do {
    digits[--first] = static_cast<char16>(kDigits[value % base]);
    value /= base;
  } while (value != 0);
  return first;
}

}  // namespace

ResultCode NarrowToWide(const char* first, const char* last, wstring_t& target) noexcept {
  bool valid = false;
  const uint64_t units = CountUnits(first, last, valid);
  if (!valid) return result::kInvalidArgument;
  const ResultCode resized = ResizeTarget(target, units);
  if (Failed(resized)) return resized;
  WriteUnits(first, last, target.data(), units);
  return result::kNoError;
}

ResultCode WideToNarrow(const char16* first, const char16* last, string_t& target) noexcept {
  bool valid = false;
  const uint64_t bytes = CountBytes(first, last, valid);
  if (!valid) return result::kInvalidArgument;
  const ResultCode resized = ResizeTarget(target, bytes);
  if (Failed(resized)) return resized;
  WriteBytes(first, last, target.data(), bytes);
  return result::kNoError;
}

uint32_t AppendFormatted(wstring_t& target, const FormatOptions& format, const char16* body,
                         uint32_t bodyLength, const char16* prefix, uint32_t prefixLength) {
  const uint64_t textLength = static_cast<uint64_t>(prefixLength) + bodyLength;
  const uint32_t fillCount =
      format.width > textLength ? format.width - static_cast<uint32_t>(textLength) : 0;
  const bool fill = WritesFill(format, fillCount);
  const uint64_t total = textLength + (fill ? fillCount : 0);

  // One growth for the whole append: a failure leaves the target as it was, and prefix or
  // body may lie in the target's own text.
  DeferredFree released;
  target.reserve_extra(total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total), &released);

  const char16 fillCharacter = static_cast<char16>(format.fill);
  if (fill && format.adjust > 0) target.append(fillCount, fillCharacter);
  target.append(prefix, prefixLength);
  if (fill && format.adjust == 0) target.append(fillCount, fillCharacter);
  target.append(body, bodyLength);
  if (fill && format.adjust < 0) target.append(fillCount, fillCharacter);
  return static_cast<uint32_t>(total);
}

uint32_t AppendUnsigned(wstring_t& target, uint32_t base, const FormatOptions& format,
                        uint32_t value) {
  const bool baseInRange = base >= kLowestBase && base <= kHighestBase;
  ZEL_CHECK(baseInRange);
  if (!baseInRange) return 0;

  static const char16 kBasePrefix[] = {char16('0'), char16('x')};
  uint32_t prefixLength = 0;
  if (format.showbase && base == 16) prefixLength = 2;
  if (format.showbase && base == 8) prefixLength = 1;

  char16 digits[kMostDigits];
  const uint32_t first = WriteDigits(value, base, digits);
  return AppendFormatted(target, format, digits + first, kMostDigits - first, kBasePrefix,
                         prefixLength);
}

}  // namespace zel
