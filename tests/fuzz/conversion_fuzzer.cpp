// Fuzzes the text conversions and formatted appends (NarrowToWide, WideToNarrow,
// AppendFormatted, AppendUnsigned) in every C-runtime locale the POSIX stand-in can convert
// in. In the ASCII ("C", "POSIX") and UTF-8 locales each result is checked against a
// reference encoder, and converted text must convert back to what it came from; in any other
// locale, text encoded must decode back. Refusals, out of memory (injected) and length errors
// must leave the target as it was; appends must lay fill, prefix and body out as the options
// say, also when prefix or body lie in the target's own text. (The stand-in's ANSI code pages
// govern only WideToAnsi, which these functions do not use.)
#include <fuzzer/FuzzedDataProvider.h>
#include <langinfo.h>
#include <locale.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <charconv>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/testing.h"
#include "sim/allocator.h"
#include "zel/rtl/error_handling/result_codes.h"
#include "zel/rtl/string/conversion.h"
#include "zel/runtime_check.h"

namespace {

namespace result = zel::result;
using zel::char16;
using Units = std::basic_string<char16>;

// Traps in any build, unlike assert, which NDEBUG removes, so the fuzzer stops on the input that
// broke the expectation.
void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// Counts failed runtime checks through the hook that LLVMFuzzerTestOneInput installs. The append
// checks set it to 0 right before the call they judge.
uint32_t checkReports = 0;
void CountReport() {
  ++checkReports;
}

// Decides how strictly a result can be judged. The reference functions cover ASCII and UTF-8; for
// kOther the checks rest on status codes, an unchanged target after a refusal, and converting
// back.
enum class Encoding { kAscii, kUtf8, kOther };

// The handle belongs to OfferedLocales, which frees it; copies of a Locale merely share it.
struct Locale {
  const char* name;
  locale_t handle;
  Encoding encoding;
};

// The candidates that this C runtime offers; the ones it refuses are left out.
class OfferedLocales {
 public:
  // Sorts the locales by the codeset they report, not by their name. "C" and "POSIX" exist on any
  // POSIX system, so the list cannot end up empty, which the choice of an index up to size() - 1
  // relies on.
  OfferedLocales() {
    static const char* const kCandidates[] = {
        "C",          "POSIX",       "C.UTF-8",    "en_US.UTF-8",   "de_DE.ISO-8859-1",
        "de_DE@euro", "ja_JP.eucJP", "ja_JP.SJIS", "zh_CN.GB18030", "ru_RU.KOI8-R"};
    for (const char* name : kCandidates) {
      locale_t handle = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0));
      if (handle == static_cast<locale_t>(0)) continue;
      const std::string codeset = nl_langinfo_l(CODESET, handle);
      const Encoding encoding = codeset == "ANSI_X3.4-1968" ? Encoding::kAscii
                                : codeset == "UTF-8"        ? Encoding::kUtf8
                                                            : Encoding::kOther;
      all.push_back({name, handle, encoding});
    }
  }
  // Frees each handle once, so this object must not be copied, and no thread may still have one of
  // the locales selected when it goes.
  ~OfferedLocales() {
    for (const Locale& locale : all) freelocale(locale.handle);
  }
  std::vector<Locale> all;
};

// Reference UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF) and ASCII.
std::optional<Units> ReferenceDecode(const std::string& bytes, Encoding encoding) {
  Units units;
  // The loop header does not advance i: a single byte advances it by 1, a longer character by its
  // length.
  for (size_t i = 0; i < bytes.size();) {
    const uint8_t lead = static_cast<uint8_t>(bytes[i]);
    if (lead < 0x80) {
      units += static_cast<char16>(lead);
      ++i;
      continue;
    }
    if (encoding != Encoding::kUtf8) return std::nullopt;
    // Bytes from 0x80 to 0xc1 also get length 2 here, but the next line refuses them before the
    // length matters.
    const size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
    // The comparison with the remaining size has to come before the loop below, which reads up to
    // bytes[i + length - 1].
    if (lead < 0xc2 || lead > 0xf4 || bytes.size() - i < length) return std::nullopt;
    // The mask keeps the payload bits of the lead byte: 0x1f for length 2, 0x0f for 3, 0x07 for 4.
    // For c3 a9 this leaves 3, and the continuation byte adds 0x29, giving (3 << 6) | 0x29 = 0xe9.
    uint32_t codePoint = lead & (0x7f >> length);
    for (size_t k = 1; k < length; ++k) {
      const uint8_t next = static_cast<uint8_t>(bytes[i + k]);
      if ((next & 0xc0) != 0x80) return std::nullopt;
      codePoint = (codePoint << 6) | (next & 0x3f);
    }
    // Indexed by length: the smallest code point that needs that many bytes. Anything lower is an
    // overlong form, which the lead byte alone does not reveal for lengths 3 and 4.
    static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < kLeast[length] || codePoint > 0x10ffff) return std::nullopt;
    if (codePoint >= 0xd800 && codePoint <= 0xdfff) return std::nullopt;
    if (codePoint >= 0x10000) {
      // For U+1F600 the offset is 0xf600; its upper ten bits, 0x3d, give d83d and its lower ten
      // bits, 0x200, give de00.
      units += static_cast<char16>(0xd800 + ((codePoint - 0x10000) >> 10));
      units += static_cast<char16>(0xdc00 + ((codePoint - 0x10000) & 0x3ff));
    } else {
      units += static_cast<char16>(codePoint);
    }
    i += length;
  }
  return units;
}

// Does not check its argument: callers must pass a code point up to 0x10ffff that is no surrogate.
// ReferenceEncode and MakeNarrow both rule these out first.
void AppendUtf8(uint32_t codePoint, std::string& bytes) {
  if (codePoint < 0x80) {
    bytes += static_cast<char>(codePoint);
    return;
  }
  const int length = codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
  static const uint8_t kLeadBits[] = {0, 0, 0xc0, 0xe0, 0xf0};
  // The lead byte takes what is left above the six-bit groups, and the loop writes those groups
  // from the highest down. For 0xe9 the length is 2: 0xc0 | 3 gives c3, then 0x80 | 0x29 gives a9.
  bytes += static_cast<char>(kLeadBits[length] | (codePoint >> (6 * (length - 1))));
  for (int k = length - 2; k >= 0; --k) {
    bytes += static_cast<char>(0x80 | ((codePoint >> (6 * k)) & 0x3f));
  }
}

std::optional<std::string> ReferenceEncode(const Units& units, Encoding encoding) {
  std::string bytes;
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t codePoint = units[i];
    // The test of i + 1 keeps a high surrogate at the very end from reading past the text; it then
    // falls through to the branch for lone surrogates.
    if (codePoint >= 0xd800 && codePoint <= 0xdbff && i + 1 < units.size() &&
        units[i + 1] >= 0xdc00 && units[i + 1] <= 0xdfff) {
      // Also steps over the low surrogate, so the loop goes on behind the pair. For d83d de00:
      // 0x10000 + (0x3d << 10) + 0x200 = 0x1f600.
      codePoint = 0x10000 + ((codePoint - 0xd800) << 10) + (units[++i] - 0xdc00);
    } else if (codePoint >= 0xd800 && codePoint <= 0xdfff) {
      return std::nullopt;  // no locale encodes a lone surrogate
    }
    if (codePoint >= 0x80 && encoding != Encoding::kUtf8) return std::nullopt;
    AppendUtf8(codePoint, bytes);
  }
  return bytes;
}

// Narrow text of pieces: raw bytes, NULs, and UTF-8 forms valid or not.
std::string MakeNarrow(FuzzedDataProvider& input) {
  std::string bytes;
  const size_t pieces = input.ConsumeIntegralInRange<size_t>(0, 24);
  for (size_t i = 0; i < pieces; ++i) {
    switch (input.ConsumeIntegralInRange<int>(0, 4)) {
      case 0:
        bytes += static_cast<char>(input.ConsumeIntegral<uint8_t>());
        break;
      case 1:
        bytes += '\0';
        break;
      case 2: {  // a valid character of any length
        static const uint32_t kTops[] = {0x7f, 0x7ff, 0xffff, 0x10ffff};
        // Draws the upper limit first, so that short characters come up often. A single draw up to
        // 0x10ffff would give four-byte characters nearly every time.
        uint32_t codePoint = input.ConsumeIntegralInRange<uint32_t>(
            0, kTops[input.ConsumeIntegralInRange<size_t>(0, 3)]);
        // A surrogate would make this piece invalid, so U+FFFD takes its place.
        if (codePoint >= 0xd800 && codePoint <= 0xdfff) codePoint = 0xfffd;
        AppendUtf8(codePoint, bytes);
        break;
      }
      case 3: {  // forms a strict decoder refuses
        // The index range below must follow the length of this table. The entries are appended as
        // C strings, so none may contain a NUL. A piece is not bad for certain once joined to
        // others: "\xc3" followed by "\x80" forms a valid character. That is why validity is
        // judged on the whole text by ReferenceDecode.
        static const char* const kBad[] = {"\xc0\x80",
                                           "\xe0\x80\x80",
                                           "\xed\xa0\x80",
                                           "\xf4\x90\x80\x80",
                                           "\xf8\x88\x80\x80\x80",
                                           "\xfc\x84\x80\x80\x80\x80",
                                           "\xc3",
                                           "\xe3\x81",
                                           "\x80"};
        bytes += kBad[input.ConsumeIntegralInRange<size_t>(0, 8)];
        break;
      }
      default:
        bytes += input.ConsumeBytesAsString(input.ConsumeIntegralInRange<size_t>(0, 6));
        break;
    }
  }
  return bytes;
}

Units MakeWide(FuzzedDataProvider& input) {
  Units units;
  const size_t count = input.ConsumeIntegralInRange<size_t>(0, 32);
  for (size_t i = 0; i < count; ++i) {
    // Inclusive ranges, drawn with equal chance whatever their width. The surrogate ranges yield
    // lone halves as well as pairs, and the last two entries, one unit each, make a complete pair
    // more likely.
    static const uint16_t kRanges[][2] = {{0, 0},           {1, 0x7f},        {0x80, 0xff},
                                          {0x100, 0xd7ff},  {0xd800, 0xdbff}, {0xdc00, 0xdfff},
                                          {0xe000, 0xffff}, {0xd83d, 0xd83d}, {0xde00, 0xde00}};
    const auto& range = kRanges[input.ConsumeIntegralInRange<size_t>(0, 8)];
    units += static_cast<char16>(input.ConsumeIntegralInRange<uint16_t>(range[0], range[1]));
  }
  return units;
}

// The target of one call: empty, inline or on the heap, from the counting allocator or the
// process heap. Failure injection goes to the one it uses.
template <class String>
struct Target {
  Target(FuzzedDataProvider& input, sim::CountingAllocator& allocator)
      : usesAllocator(input.ConsumeBool()), text(usesAllocator ? &allocator : nullptr) {
    // Different lengths start the target in different storage states. The characters are appended
    // singly, so the capacity may exceed the length, and the checks read it rather than assume it.
    static const size_t kLengths[] = {0, 3, 40};
    const size_t length = kLengths[input.ConsumeIntegralInRange<size_t>(0, 2)];
    for (size_t i = 0; i < length; ++i) {
      text.append(1, static_cast<typename String::value_type>('a' + i % 26));
    }
  }
  // Arms one failure in the source that this target draws from. The tested call may not allocate
  // at all, so the checks disarm both sources with a count of 0 before they allocate for
  // themselves.
  void FailNextAllocation(sim::CountingAllocator& allocator) {
    if (usesAllocator) {
      allocator.FailAllocation(1);
    } else {
      zel::platform::testing::FailHeapAllocation(1);
    }
  }
  // Must stay declared before text: members are initialised in order of declaration, and the
  // initialiser of text reads this one.
  bool usesAllocator;
  String text;
};

// Copies by length, so embedded NULs are compared too, and insists on a terminator behind the last
// character.
template <class String>
std::basic_string<typename String::value_type> Contents(const String& text) {
  Require(text.c_str()[text.size()] == 0);
  return std::basic_string<typename String::value_type>(text.data(), text.size());
}

void CheckNarrowToWide(FuzzedDataProvider& input, const Locale& locale,
                       sim::CountingAllocator& allocator) {
  std::string bytes = MakeNarrow(input);
  // The cut may fall inside a multi-byte character, which then has to be refused as incomplete.
  bytes.resize(input.ConsumeIntegralInRange<size_t>(0, bytes.size()));  // the range may cut
  Target<zel::wstring_t> target(input, allocator);
  const bool failing = input.ConsumeIntegralInRange<int>(0, 7) == 0;
  // This state is recorded before the failure is armed. A refused conversion must leave both the
  // text and the buffer it lives in as they are here.
  const Units before = Contents(target.text);
  const char16* const buffer = target.text.data();
  const uint32_t capacity = target.text.capacity();
  if (failing) target.FailNextAllocation(allocator);
  const zel::ResultCode got =
      zel::NarrowToWide(bytes.data(), bytes.data() + bytes.size(), target.text);
  Require(got == result::kNoError || got == result::kInvalidArgument ||
          got == result::kOutOfMemory);
  Require(got != result::kOutOfMemory || failing);
  if (got != result::kNoError) {
    Require(Contents(target.text) == before && target.text.data() == buffer);
  }
  if (locale.encoding != Encoding::kOther) {
    const std::optional<Units> expected = ReferenceDecode(bytes, locale.encoding);
    if (!expected) {
      // Holds even with a failure armed: malformed input must be reported as such, not as a lack
      // of memory.
      Require(got == result::kInvalidArgument);
    } else if (failing && expected->size() > capacity) {
      // An armed failure shows only if the result does not fit the capacity the target already
      // has. Three units going into a target of 40 characters need no allocation, so that call
      // must still succeed.
      Require(got == result::kOutOfMemory);
    } else {
      Require(got == result::kNoError && Contents(target.text) == *expected);
    }
  }
  // Without this, a failure that the call above did not use up would hit the conversion back.
  allocator.FailAllocation(0);
  zel::platform::testing::FailHeapAllocation(0);
  if (got != result::kNoError) return;
  // Back again: the same bytes in the ASCII and UTF-8 locales.
  zel::string_t back;
  const zel::ResultCode again =
      zel::WideToNarrow(target.text.data(), target.text.data() + target.text.size(), back);
  // Not demanded of other encodings, where different bytes may stand for the same character and so
  // need not come back unchanged.
  if (locale.encoding != Encoding::kOther) {
    Require(again == result::kNoError && Contents(back) == bytes);
  }
}

// Mirrors CheckNarrowToWide with the directions swapped, but its conversion back is binding in all
// the locales.
void CheckWideToNarrow(FuzzedDataProvider& input, const Locale& locale,
                       sim::CountingAllocator& allocator) {
  Units units = MakeWide(input);
  // May separate a surrogate pair, leaving a lone high half that no encoding accepts.
  units.resize(input.ConsumeIntegralInRange<size_t>(0, units.size()));
  Target<zel::string_t> target(input, allocator);
  const bool failing = input.ConsumeIntegralInRange<int>(0, 7) == 0;
  const std::string before = Contents(target.text);
  const char* const buffer = target.text.data();
  const uint32_t capacity = target.text.capacity();
  if (failing) target.FailNextAllocation(allocator);
  const zel::ResultCode got =
      zel::WideToNarrow(units.data(), units.data() + units.size(), target.text);
  Require(got == result::kNoError || got == result::kInvalidArgument ||
          got == result::kOutOfMemory);
  Require(got != result::kOutOfMemory || failing);
  if (got != result::kNoError) {
    Require(Contents(target.text) == before && target.text.data() == buffer);
  }
  if (locale.encoding != Encoding::kOther) {
    const std::optional<std::string> expected = ReferenceEncode(units, locale.encoding);
    if (!expected) {
      // Covers lone surrogates and, in the ASCII locales, any unit from 0x80 up.
      Require(got == result::kInvalidArgument);
    } else if (failing && expected->size() > capacity) {
      Require(got == result::kOutOfMemory);
    } else {
      Require(got == result::kNoError && Contents(target.text) == *expected);
    }
  }
  allocator.FailAllocation(0);
  zel::platform::testing::FailHeapAllocation(0);
  if (got != result::kNoError) return;
  // Encoded text decodes back to the same units in every locale.
  zel::wstring_t back;
  const zel::ResultCode again =
      zel::NarrowToWide(target.text.data(), target.text.data() + target.text.size(), back);
  Require(again == result::kNoError && Contents(back) == units);
}

zel::FormatOptions MakeFormat(FuzzedDataProvider& input) {
  zel::FormatOptions format;
  // Six of the eight choices lead to the modest widths of the default branch, so most runs
  // exercise the layout and the rest the refusals.
  switch (input.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:  // beyond what a wide string may hold
      format.width = input.ConsumeIntegralInRange<uint32_t>(0x7ffffff0u, 0xffffffffu);
      break;
    case 1:  // large: the growth must be refused
      format.width = input.ConsumeIntegralInRange<uint32_t>(1u << 20, 0x7ffffff0u);
      break;
    default:
      format.width = input.ConsumeIntegralInRange<uint32_t>(0, 70);
      break;
  }
  // Laid looks only at the sign, so the extreme values must behave just like -1 and 1.
  static const int32_t kAdjusts[] = {-1, 0, 1, INT32_MIN, INT32_MAX};
  format.adjust = input.ConsumeBool() ? kAdjusts[input.ConsumeIntegralInRange<size_t>(0, 4)]
                                      : input.ConsumeIntegral<int32_t>();
  // The fill 0xffff is the last one that pads. From 0x10000 up no padding is expected, however
  // large the width, while 0 is an ordinary fill that pads with NULs.
  static const uint32_t kFills[] = {0x20, 0x30, 0, 0xffff, 0x10000, 0xffffffffu};
  format.fill = input.ConsumeBool() ? kFills[input.ConsumeIntegralInRange<size_t>(0, 5)]
                                    : input.ConsumeIntegral<uint32_t>();
  format.showbase = input.ConsumeBool();
  return format;
}

// What an append of prefix and body must add, and how many characters it reports.
Units Laid(const zel::FormatOptions& format, const Units& prefix, const Units& body) {
  // Kept in 64 bits so that comparing it with the width and subtracting cannot wrap.
  const uint64_t length = prefix.size() + body.size();
  const Units fill(format.width > length && format.fill <= 0xffff ? format.width - length : 0,
                   static_cast<char16>(format.fill));
  // With width 8, prefix "0x", body "ff" and fill '0', the padding is 4 characters: a positive
  // adjust gives "00000xff", zero gives "0x0000ff", and a negative one gives "0xff0000".
  if (format.adjust > 0) return fill + prefix + body;
  if (format.adjust == 0) return prefix + fill + body;
  return prefix + body + fill;
}

// Runs one append into target; checks its result, what it threw and what it left.
template <class Append>
void CheckAppend(Target<zel::wstring_t>& target, sim::CountingAllocator& allocator, bool failing,
                 const zel::FormatOptions& format, const Units& prefix, const Units& body,
                 Append append) {
  const Units before = Contents(target.text);
  const char16* const buffer = target.text.data();
  const uint64_t length = prefix.size() + body.size();
  // The same rule as in Laid, but as a mere number: with widths up to 0xffffffff the padding must
  // not be built before the append is known to succeed.
  const uint64_t fill = format.width > length && format.fill <= 0xffff ? format.width - length : 0;
  const uint64_t total = length + fill;
  // Measured against the spare capacity, since an append that fits must succeed even with a
  // failure armed.
  const bool grows = total > target.text.capacity() - target.text.size();
  const bool tooLong = total > zel::wstring_t::kMaxSize - target.text.size();
  // A growth that would succeed with gigabytes is always refused here.
  if (failing || (grows && total > (1u << 16))) target.FailNextAllocation(allocator);
  // Matches the condition for arming above, apart from growth, which the expectation for
  // threwMemory adds.
  const bool refused = failing || total > (1u << 16);
  checkReports = 0;
  zel::testing::ResetCheckSites();
  bool threwLength = false, threwMemory = false;
  uint32_t appended = 0;
  try {
    appended = append();
  } catch (const std::length_error&) {
    threwLength = true;
  } catch (const std::bad_alloc&) {
    threwMemory = true;
  }
  // Comes before the comparisons, which build strings of their own.
  allocator.FailAllocation(0);
  zel::platform::testing::FailHeapAllocation(0);
  // The length limit takes precedence over memory: a total that is too long must throw
  // length_error, with one check report, even if an allocation failure is armed as well.
  Require(threwLength == (grows && tooLong));
  Require(checkReports == (threwLength ? 1u : 0u));
  Require(threwMemory == (grows && !tooLong && refused));
  if (threwLength || threwMemory) {
    // An append that throws must leave the text untouched and in the same buffer.
    Require(Contents(target.text) == before && target.text.data() == buffer);
    return;
  }
  // Building the expected text is affordable here: totals above 65536 do not fit the short targets
  // used and have thrown by now.
  const Units added = Laid(format, prefix, body);
  Require(appended == added.size() && Contents(target.text) == before + added);
}

// A run of units from the input or, to test aliasing, a part of the target's own text.
const char16* PickText(FuzzedDataProvider& input, const zel::wstring_t& target, Units& owned,
                       uint32_t* length) {
  // The returned pointer refers to the target's text or to owned, so the caller must keep owned
  // alive and leave the target unchanged until the append.
  if (target.size() != 0 && input.ConsumeBool()) {
    // The start may equal the size, which gives an empty run at the very end of the text.
    const uint32_t start = input.ConsumeIntegralInRange<uint32_t>(0, target.size());
    *length = input.ConsumeIntegralInRange<uint32_t>(0, target.size() - start);
    return target.data() + start;
  }
  owned = MakeWide(input);
  *length = static_cast<uint32_t>(owned.size());
  return owned.data();
}

void CheckAppendFormatted(FuzzedDataProvider& input, sim::CountingAllocator& allocator) {
  Target<zel::wstring_t> target(input, allocator);
  const zel::FormatOptions format = MakeFormat(input);
  const bool failing = input.ConsumeIntegralInRange<int>(0, 7) == 0;
  Units ownPrefix, ownBody;
  uint32_t prefixLength = 0, bodyLength = 0;
  const char16* prefix = PickText(input, target.text, ownPrefix, &prefixLength);
  const char16* body = PickText(input, target.text, ownBody, &bodyLength);
  // Copied before the append, which may move or overwrite the target's text that prefix and body
  // point into.
  const Units prefixCopy(prefix, prefixLength), bodyCopy(body, bodyLength);
  CheckAppend(target, allocator, failing, format, prefixCopy, bodyCopy, [&] {
    return zel::AppendFormatted(target.text, format, body, bodyLength, prefix, prefixLength);
  });
}

void CheckAppendUnsigned(FuzzedDataProvider& input, sim::CountingAllocator& allocator) {
  Target<zel::wstring_t> target(input, allocator);
  const zel::FormatOptions format = MakeFormat(input);
  const bool failing = input.ConsumeIntegralInRange<int>(0, 7) == 0;
  const uint32_t base = input.ConsumeIntegralInRange<int>(0, 7) == 0
                            ? input.ConsumeIntegral<uint32_t>()
                            : input.ConsumeIntegralInRange<uint32_t>(2, 36);
  const uint32_t value = input.ConsumeIntegral<uint32_t>();
  // Bases outside 2 to 36 are refused before any layout happens: one check report, a return of 0
  // and an unchanged target, whatever the format says.
  if (base < 2 || base > 36) {
    // A failed check, nothing appended.
    const Units before = Contents(target.text);
    checkReports = 0;
    zel::testing::ResetCheckSites();
    Require(zel::AppendUnsigned(target.text, base, format, value) == 0);
    Require(checkReports == 1 && Contents(target.text) == before);
    return;
  }
  // Base 2 is the longest case, with 32 digits for a 32-bit value. std::to_chars writes no
  // terminator, so the end comes from written.ptr.
  char digits[33];
  const std::to_chars_result written =
      std::to_chars(digits, digits + sizeof digits, value, static_cast<int>(base));
  const Units body(digits, written.ptr);
  // Depends on the base alone, not on the value: 255 in base 16 gets "0x" before "ff", and 0 in
  // base 8 becomes "00". Other bases get no prefix even with showbase set.
  const Units prefix = !format.showbase ? Units()
                       : base == 16     ? Units{char16('0'), char16('x')}
                       : base == 8      ? Units{char16('0')}
                                        : Units();
  CheckAppend(target, allocator, failing, format, prefix, body,
              [&] { return zel::AppendUnsigned(target.text, base, format, value); });
}

// The list is built on the first call and lives until the process exits.
const OfferedLocales& Locales() {
  static const OfferedLocales offered;
  return offered;
}

}  // namespace

// Besides listing what will be tested, this opens the locales before the first input, so their
// memory does not fall between the heap counts of a run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (const Locale& locale : Locales().all) {
    fprintf(stderr, "conversion_fuzzer: locale %s\n", locale.name);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  zel::platform::testing::SetRuntimeCheckReportHook(&CountReport);
  const int64_t heapBlocksBefore = zel::platform::testing::OutstandingHeapBlocks();
  const std::vector<Locale>& locales = Locales().all;
  const Locale& locale = locales[input.ConsumeIntegralInRange<size_t>(0, locales.size() - 1)];
  // Selects the locale for the calling thread only. It has to be undone before returning, so that
  // no later run or the final freelocale meets it still selected.
  uselocale(locale.handle);
  {
    // The inner scope ends the allocator's life before the process heap is counted again.
    sim::CountingAllocator allocator;
    switch (input.ConsumeIntegralInRange<int>(0, 3)) {
      case 0:
        CheckNarrowToWide(input, locale, allocator);
        break;
      case 1:
        CheckWideToNarrow(input, locale, allocator);
        break;
      case 2:
        CheckAppendFormatted(input, allocator);
        break;
      default:
        CheckAppendUnsigned(input, allocator);
        break;
    }
    // The targets are gone once the check functions return, so no block may remain, and the
    // reference count must be back to the single reference the allocator starts with.
    Require(allocator.OutstandingBlocks() == 0 && allocator.References() == 1 &&
            allocator.Errors().empty());
  }
  uselocale(LC_GLOBAL_LOCALE);
  Require(zel::platform::testing::OutstandingHeapBlocks() == heapBlocksBefore);
  zel::platform::testing::SetRuntimeCheckReportHook(nullptr);
  return 0;
}
