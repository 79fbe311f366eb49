/*
 * Tests the conversions between narrow and wide text and the appending of padded text and numbers.
 * The conversion tests are driven by tables: each locale contributes its own rows, WithCommonCases
 * puts the shared ones in front, and the fixture sets the locale before a test walks its table.
 * Every row runs against an empty and a filled target, so that both replacing and leaving alone
 * are visible. The growth tests arm an allocator to fail, and the append tests start from known
 * text to show that it survives. Comparisons mostly go through hexadecimal dumps.
 */
#include "zel/rtl/string/conversion.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>

#include <clocale>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "sim/allocator.h"
#include "tests/support/check_reports.h"
#include "zel/rtl/error_handling/result_codes.h"

namespace {

using zel::char16;
using zel::FormatOptions;
using zel::ResultCode;

typedef std::basic_string<char16> Units;

// Literals with their embedded NULs.
template <size_t N>
std::string Bytes(const char (&text)[N]) {
  // N counts the literal's terminator, so N - 1 drops just that and keeps the NULs inside: "a\0b"
  // has N = 4 and gives 3 bytes. Constructing from the pointer alone would stop at the first NUL.
  return std::string(text, N - 1);
}
template <size_t N>
Units Wide(const char16 (&text)[N]) {
  return Units(text, N - 1);
}
// Turns a plain literal into Units with its full length, so expectations may contain NULs and
// unpaired surrogates.
#define W(text) Wide(ZEL_WIDE(text))

std::string Repeat(const std::string& text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}
Units Repeat(const Units& text, int times) {
  Units result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

// Hexadecimal dumps, so that a mismatch shows every byte and unit.
std::string HexBytes(const char* bytes, size_t count) {
  std::string result;
  char item[4];
  for (size_t i = 0; i < count; ++i) {
    // The cast prevents sign extension where char is signed: byte E9 would otherwise become
    // ffffffe9 and be cut to "fff" by the small buffer.
    snprintf(item, sizeof item, "%02x", static_cast<unsigned char>(bytes[i]));
    result += (i == 0 ? "" : " ") + std::string(item);
  }
  return result;
}
std::string HexUnits(const char16* units, size_t count) {
  std::string result;
  char item[8];
  for (size_t i = 0; i < count; ++i) {
    snprintf(item, sizeof item, "%04x", static_cast<unsigned>(units[i]));
    result += (i == 0 ? "" : " ") + std::string(item);
  }
  return result;
}
std::string Hex(const std::string& text) {
  return HexBytes(text.data(), text.size());
}
std::string Hex(const Units& text) {
  return HexUnits(text.data(), text.size());
}
std::string Hex(const zel::string_t& text) {
  return HexBytes(text.data(), text.size());
}
std::string Hex(const zel::wstring_t& text) {
  return HexUnits(text.data(), text.size());
}

// Sets the process locale for its lifetime and puts the previous one back.
class ScopedLocale {
 public:
  // A null name only queries the current locale. The answer is copied into a string at once,
  // because the next setlocale call may overwrite the runtime's buffer.
  explicit ScopedLocale(const char* name) : previous_(std::setlocale(LC_ALL, nullptr)) {
    active_ = std::setlocale(LC_ALL, name) != nullptr;
  }
  // A copy would restore the locale a second time, possibly after a later change.
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;
  // Also after a refused name: a runtime may have changed some categories before refusing.
  ~ScopedLocale() { std::setlocale(LC_ALL, previous_.c_str()); }

  bool active() const { return active_; }

 private:
  std::string previous_;
  bool active_ = false;
};

// Marks a row that uses its whole text; a real length of 0 therefore stays available for an empty
// range.
constexpr size_t kWhole = static_cast<size_t>(-1);

// A row with converts false leaves units empty, and the test then ignores them and expects the
// target's earlier text instead. The range length comes last with a default, so that rows need to
// give it only when they cut the text short.
struct NarrowCase {
  const char* label;
  std::string bytes;
  Units units;  // when it converts
  bool converts;
  // The range's length when it ends before the bytes do.
  size_t rangeLength = kWhole;
};

struct WideCase {
  const char* label;
  Units units;
  std::string bytes;  // when it converts
  bool converts;
  size_t rangeLength = kWhole;
};

// Computes the end pointer handed to the conversion. For the bytes 61 E3 81 82 with a range length
// of 2 it points at 81, so the converter gets a lead byte whose continuation bytes exist in memory
// but lie outside the range. Reading past the end would make such a row convert and fail the test.
template <class Text>
const typename Text::value_type* RangeEnd(const Text& text, size_t rangeLength) {
  return text.data() + (rangeLength == kWhole ? text.size() : rangeLength);
}

// The test name becomes part of a GoogleTest name, so it may hold only letters, digits and
// underscores, unlike the locale, which goes to setlocale as it is.
struct LocaleCases {
  const char* testName;
  const char* locale;
  std::vector<NarrowCase> narrow;
  std::vector<WideCase> wide;
};

// Only ASCII and NUL belong here, since these rows run in every locale of both platforms. The NUL
// rows show that the length comes from the range and not from a terminator.
std::vector<NarrowCase> CommonNarrowCases() {
  return {
      {"empty range", "", Units(), true},
      {"ASCII", "Hello, world", W("Hello, world"), true},
      {"embedded NUL", Bytes("a\0b"), W("a\0b"), true},
      {"only NULs", Bytes("\0\0"), W("\0\0"), true},
      {"long ASCII", Repeat("abcd", 20), Repeat(W("abcd"), 20), true},
  };
}

// No locale here encodes a lone surrogate.
std::vector<WideCase> CommonWideCases() {
  // Surrogates are refused by position: a high one needs a low one directly behind it within the
  // range. In the row D83D D83D DE00 the last two form a valid pair, yet the first unit alone
  // makes the whole text fail. The last row cuts its range to 2 units, which leaves D83D without
  // the DE00 that follows in memory.
  return {
      {"empty range", Units(), "", true},
      {"ASCII", W("Hello, world"), "Hello, world", true},
      {"embedded NUL", W("a\0b"), Bytes("a\0b"), true},
      {"only NULs", W("\0\0"), Bytes("\0\0"), true},
      {"long ASCII", Repeat(W("abcd"), 20), Repeat("abcd", 20), true},
      {"lone high surrogate at the end", W("a\xD83D"), "", false},
      {"lone low surrogate", W("\xDE00z"), "", false},
      {"reversed pair", W("\xDE00\xD83D"), "", false},
      {"high surrogate before ASCII", W("\xD83Dz"), "", false},
      {"high surrogate before a pair", W("\xD83D\xD83D\xDE00"), "", false},
      {"range ends between the units of a pair", W("a\xD83D\xDE00"), "", false, 2},
  };
}

// Takes the cases by value, so the locale's own tables can be rebuilt in place; the shared rows
// come first and the locale's rows keep their order.
LocaleCases WithCommonCases(LocaleCases cases) {
  std::vector<NarrowCase> narrow = CommonNarrowCases();
  narrow.insert(narrow.end(), cases.narrow.begin(), cases.narrow.end());
  cases.narrow = narrow;
  std::vector<WideCase> wide = CommonWideCases();
  wide.insert(wide.end(), cases.wide.begin(), cases.wide.end());
  cases.wide = wide;
  return cases;
}

#if defined(_WIN32)

// msvcrt: "C" maps bytes to U+0000..U+00FF one to one; code pages through ".NNN". No
// msvcrt locale encodes characters beyond U+FFFF.
LocaleCases ClassicCases() {
  // U+00FF and U+0100 stand on either side of the limit: the first still fits the one-to-one
  // mapping, the second has no byte and must be refused.
  return {"C",
          "C",
          {{"bytes above ASCII", Bytes("\x80\xE9\xFF"), W("\x80\xE9\xFF"), true}},
          {{"U+00FF", W("\xFF"), Bytes("\xFF"), true},
           {"U+0100", W("\x100"), "", false},
           {"supplementary character", W("\xD83D\xDE00"), "", false}}};
}

LocaleCases WesternCases() {
  // Byte 80 becomes U+20AC here but U+0080 in the "C" locale, so these rows also show that the
  // conversion follows the locale that is set and does not merely widen bytes.
  return {"Cp1252",
          ".1252",
          {{"euro sign", Bytes("\x80"), W("\x20AC"), true},
           {"accented letter", Bytes("caf\xE9"), W("caf\xE9"), true},
           {"high bytes around NUL", Bytes("\x82\0\xFF"), W("\x201A\0\xFF"), true}},
          {{"euro sign", W("\x20AC"), Bytes("\x80"), true},
           {"accented letter between NULs", W("\0\xE9\0"), Bytes("\0\xE9\0"), true},
           {"hiragana", W("a\x3042"), "", false},
           {"supplementary character", W("\xD83D\xDE00"), "", false}}};
}

LocaleCases JapaneseCases() {
  // Byte 82 begins a two-byte character, and 82 A0 together give U+3042. A range that ends after
  // 82, or continues with a byte that cannot follow it, must fail as a whole, even when valid text
  // such as "a" came before. Byte B1 is complete by itself, so the converter cannot assume two
  // bytes for everything above ASCII.
  return {"Cp932",
          ".932",
          {{"double-byte character", Bytes("\x82\xA0"), W("\x3042"), true},
           {"mixed text", Bytes("a\x82\xA0z"), W("a\x3042z"), true},
           {"double-byte around NUL", Bytes("\x82\xA0\0\x82\xA0"), W("\x3042\0\x3042"), true},
           {"single-byte katakana", Bytes("\xB1"), W("\xFF71"), true},
           {"ends after a lead byte", Bytes("a\x82"), Units(), false},
           {"range ends after a lead byte", Bytes("a\x82\xA0"), Units(), false, 2},
           {"lead byte before NUL", Bytes("\x82\0z"), Units(), false},
           {"lead byte before space", Bytes("\x82 "), Units(), false}},
          {{"double-byte character", W("\x3042"), Bytes("\x82\xA0"), true},
           {"single-byte katakana between NULs", W("\0\xFF71\0"), Bytes("\0\xB1\0"), true},
           {"euro sign", W("a\x20AC"), "", false},
           {"supplementary character", W("\xD83D\xDE00"), "", false}}};
}

std::vector<LocaleCases> AllLocaleCases() {
  return {WithCommonCases(ClassicCases()), WithCommonCases(WesternCases()),
          WithCommonCases(JapaneseCases())};
}

#else

// glibc: "C" is ASCII only; C.UTF-8 decodes up to six-byte forms, beyond U+10FFFF.
LocaleCases ClassicCases() {
  // 7F is the last value accepted in either direction; the neighbouring byte 80 is already
  // refused.
  return {"C",
          "C",
          {{"DEL", Bytes("~\x7F"), W("~\x7F"), true},
           {"byte above ASCII", Bytes("a\xE9"), Units(), false},
           {"byte 0x80", Bytes("\x80"), Units(), false}},
          {{"DEL", W("~\x7F"), Bytes("~\x7F"), true},
           {"accented letter", W("caf\xE9"), "", false},
           {"supplementary character", W("\xD83D\xDE00"), "", false}}};
}

// Characters beyond U+FFFF become two units. For F0 9F 98 80, which is U+1F600, subtracting 10000
// leaves F600; its upper ten bits, 3D, give D83D and its lower ten, 200, give DE00. U+10FFFF is
// the last value a pair can hold, so F4 90 80 80 and the five-byte form must be refused even if
// the runtime decodes them. The long rows repeat such characters so that the result's length
// differs from the input's over a longer text.
LocaleCases Utf8Cases() {
  return {"Utf8",
          "C.UTF-8",
          {{"two-byte character", Bytes("\xC3\xA9"), W("\xE9"), true},
           {"three-byte character", Bytes("\xE3\x81\x82"), W("\x3042"), true},
           {"mixed text", Bytes("caf\xC3\xA9 \xE3\x81\x82!"), W("caf\xE9 \x3042!"), true},
           {"four-byte character", Bytes("\xF0\x9F\x98\x80"), W("\xD83D\xDE00"), true},
           {"U+10000", Bytes("\xF0\x90\x80\x80"), W("\xD800\xDC00"), true},
           {"U+10FFFF", Bytes("\xF4\x8F\xBF\xBF"), W("\xDBFF\xDFFF"), true},
           {"NULs around multibyte characters", Bytes("\0\xC3\xA9\0\xF0\x9F\x98\x80\0"),
            W("\0\xE9\0\xD83D\xDE00\0"), true},
           {"long text", Repeat(Bytes("\xF0\x9F\x98\x80\xC3\xA9"), 12),
            Repeat(W("\xD83D\xDE00\xE9"), 12), true},
           {"ends inside a three-byte sequence", Bytes("ab\xE3\x81"), Units(), false},
           {"range ends after a lead byte", Bytes("a\xE3\x81\x82"), Units(), false, 2},
           {"range ends after two of three bytes", Bytes("a\xE3\x81\x82"), Units(), false, 3},
           {"lone continuation byte", Bytes("a\x80"), Units(), false},
           {"lead byte before ASCII", Bytes("a\xC3z"), Units(), false},
           {"lead byte before NUL", Bytes("\xC3\0"), Units(), false},
           {"encoded surrogate", Bytes("\xED\xA0\x80"), Units(), false},
           {"U+110000", Bytes("\xF4\x90\x80\x80"), Units(), false},
           {"five-byte form", Bytes("\xF8\x88\x80\x80\x80"), Units(), false},
           {"invalid byte after valid text", Bytes("\xC3\xA9\xFF"), Units(), false}},
          {{"two-byte character", W("\xE9"), Bytes("\xC3\xA9"), true},
           {"U+FFFF", W("\xFFFF"), Bytes("\xEF\xBF\xBF"), true},
           {"surrogate pair", W("\xD83D\xDE00"), Bytes("\xF0\x9F\x98\x80"), true},
           {"U+10000", W("\xD800\xDC00"), Bytes("\xF0\x90\x80\x80"), true},
           {"U+10FFFF", W("\xDBFF\xDFFF"), Bytes("\xF4\x8F\xBF\xBF"), true},
           {"pair ending the range", W("a\xD83D\xDE00"), Bytes("a\xF0\x9F\x98\x80"), true},
           {"pairs and NULs", W("\0\xD83D\xDE00\0\x3042"),
            Bytes("\0\xF0\x9F\x98\x80\0\xE3\x81\x82"), true},
           {"long text", Repeat(W("\xD83D\xDE00\xE9"), 12),
            Repeat(Bytes("\xF0\x9F\x98\x80\xC3\xA9"), 12), true}}};
}

std::vector<LocaleCases> AllLocaleCases() {
  return {WithCommonCases(ClassicCases()), WithCommonCases(Utf8Cases())};
}

#endif

// Targets a conversion starts from: empty, and a heap text longer than any result's inline
// form, so a failure that touched it or a success that appended would show.
const char* const kPreviousTexts[] = {"", "previous text, longer than the inline buffer"};

// Widens unit by unit through the iterator constructor, independent of the code under test; this
// is right only because the previous texts are ASCII.
Units WidePrevious(const char* text) {
  return Units(text, text + std::char_traits<char>::length(text));
}

// Each test gets a fresh fixture, and destroying it puts the old locale back. The allocator is a
// member while the targets are locals of the helpers, so a target is gone before the allocator it
// frees its buffer to.
class ConversionInLocale : public ::testing::TestWithParam<LocaleCases> {
 protected:
  void SetUp() override {
    locale_.reset(new ScopedLocale(GetParam().locale));
    // Skipping in SetUp also keeps the test body from running, so a machine without the locale
    // reports a skip and not a row of misleading mismatches.
    if (!locale_->active()) {
      GTEST_SKIP() << "the C runtime does not offer the locale \"" << GetParam().locale << "\"";
    }
  }

  // Converts the whole of text into a target holding previous; checks result and target.
  void ExpectNarrowToWide(const NarrowCase& test, const char* previous) {
    SCOPED_TRACE(std::string(test.label) + ", previous text \"" + previous + "\"");
    zel::wstring_t target(&allocator_);
    const Units before = WidePrevious(previous);
    target.append(before.data(), static_cast<uint32_t>(before.size()));
    // Buffer and call count are read after the target was filled, so that later differences can
    // come only from the conversion.
    const char16* const buffer = target.data();
    const uint64_t allocations = allocator_.AllocateCalls();

    const ResultCode result =
        zel::NarrowToWide(test.bytes.data(), RangeEnd(test.bytes, test.rangeLength), target);

    if (test.converts) {
      EXPECT_EQ(zel::result::kNoError, result);
      EXPECT_EQ(Hex(test.units), Hex(target));
    } else {
      EXPECT_EQ(zel::result::kInvalidArgument, result);
      EXPECT_EQ(Hex(before), Hex(target));
      // Equal text alone would not show a target that was cleared and written again. The same
      // buffer address and an unchanged allocation count require that refused input is detected
      // without allocating through the target's allocator.
      EXPECT_EQ(buffer, target.data());
      EXPECT_EQ(allocations, allocator_.AllocateCalls());
    }
    // Checks the terminator at the position given by size, which also holds for texts with NULs
    // inside, and for success and failure alike.
    EXPECT_EQ(0, target.c_str()[target.size()]);
  }

  // The mirror of ExpectNarrowToWide, with the same demands on a refused text; here the previous
  // text can be appended directly, since the target is narrow.
  void ExpectWideToNarrow(const WideCase& test, const char* previous) {
    SCOPED_TRACE(std::string(test.label) + ", previous text \"" + previous + "\"");
    zel::string_t target(&allocator_);
    target.append(previous);
    const char* const buffer = target.data();
    const uint64_t allocations = allocator_.AllocateCalls();

    const ResultCode result =
        zel::WideToNarrow(test.units.data(), RangeEnd(test.units, test.rangeLength), target);

    if (test.converts) {
      EXPECT_EQ(zel::result::kNoError, result);
      EXPECT_EQ(Hex(test.bytes), Hex(target));
    } else {
      EXPECT_EQ(zel::result::kInvalidArgument, result);
      EXPECT_EQ(Hex(std::string(previous)), Hex(target));
      EXPECT_EQ(buffer, target.data());
      EXPECT_EQ(allocations, allocator_.AllocateCalls());
    }
    EXPECT_EQ(0, target.c_str()[target.size()]);
  }

  sim::CountingAllocator allocator_;
  std::unique_ptr<ScopedLocale> locale_;
};

TEST_P(ConversionInLocale, NarrowToWideConvertsOrRefusesEachText) {
  for (const NarrowCase& test : GetParam().narrow) {
    // The empty target shows that a result can be stored from nothing; the filled one shows that
    // success replaces the old text and failure keeps it.
    for (const char* previous : kPreviousTexts) ExpectNarrowToWide(test, previous);
  }
}

TEST_P(ConversionInLocale, WideToNarrowConvertsOrRefusesEachText) {
  for (const WideCase& test : GetParam().wide) {
    for (const char* previous : kPreviousTexts) ExpectWideToNarrow(test, previous);
  }
}

// Replaces the numeric suffix of a parameterized test with the locale's label, which must be
// unique within the list.
std::string LocaleTestName(const ::testing::TestParamInfo<LocaleCases>& info) {
  return info.param.testName;
}

INSTANTIATE_TEST_SUITE_P(Locales, ConversionInLocale, ::testing::ValuesIn(AllLocaleCases()),
                         LocaleTestName);

// Growth failures: locale-independent ASCII text, long enough to need a heap buffer.
TEST(ConversionGrowth, NarrowToWideReportsOutOfMemoryAndKeepsTheTarget) {
  sim::CountingAllocator allocator;
  // 120 characters, so the conversion cannot finish within the target's existing buffer, whether
  // that is empty or holds the longer previous text.
  const std::string text = Repeat("abcd", 30);
  for (const char* previous : kPreviousTexts) {
    SCOPED_TRACE(previous);
    zel::wstring_t target(&allocator);
    const Units before = WidePrevious(previous);
    target.append(before.data(), static_cast<uint32_t>(before.size()));
    // Armed only after the previous text is in place; earlier, the failure would hit the append
    // that prepares the target.
    allocator.FailAllocation(1);
    EXPECT_EQ(zel::result::kOutOfMemory,
              zel::NarrowToWide(text.data(), text.data() + text.size(), target));
    EXPECT_EQ(Hex(before), Hex(target));
  }
  // Each target dies at the end of its loop pass, so a block still outstanding here was lost on
  // the failure path.
  EXPECT_EQ(0, allocator.OutstandingBlocks());
}

TEST(ConversionGrowth, WideToNarrowReportsOutOfMemoryAndKeepsTheTarget) {
  sim::CountingAllocator allocator;
  // The same 120 characters as wide units; ASCII gives one byte for each, so the result is just as
  // long.
  const Units text = Repeat(W("abcd"), 30);
  for (const char* previous : kPreviousTexts) {
    SCOPED_TRACE(previous);
    zel::string_t target(&allocator);
    target.append(previous);
    allocator.FailAllocation(1);
    EXPECT_EQ(zel::result::kOutOfMemory,
              zel::WideToNarrow(text.data(), text.data() + text.size(), target));
    EXPECT_EQ(std::string(previous), std::string(target.c_str()));
  }
  EXPECT_EQ(0, allocator.OutstandingBlocks());
}

// The sign of adjust selects the side: negative puts the text left with fill behind it, positive
// puts it right with fill in front, and 0 puts fill between prefix and body.
FormatOptions Options(uint32_t width, int32_t adjust, uint32_t fill, bool showbase = false) {
  FormatOptions format;
  format.width = width;
  format.adjust = adjust;
  format.fill = fill;
  format.showbase = showbase;
  return format;
}

// The appended text leaves out the "[" that the target starts with, so its length can be compared
// directly with the returned count.
struct FormattedCase {
  const char* label;
  FormatOptions format;
  Units prefix;
  Units body;
  Units appended;  // the returned count is its length
};

TEST(AppendFormatted, PlacesFillByAdjustment) {
  // Fill is the width less prefix and body, and none when that is not positive. With width 6, "0x"
  // and "ff" leave 2 units: left gives "0xff**", right "**0xff" and internal "0x**ff". The extreme
  // adjust values show that only the sign matters. In the U+FFFF row the literal is split before
  // "a", because a hexadecimal escape would otherwise take that letter as another digit.
  const FormattedCase cases[] = {
      {"left", Options(5, -1, 0x20), Units(), W("ab"), W("ab   ")},
      {"right", Options(5, 1, 0x20), Units(), W("ab"), W("   ab")},
      {"internal without prefix", Options(5, 0, 0x20), Units(), W("ab"), W("   ab")},
      {"left with prefix", Options(6, -1, 0x2A), W("0x"), W("ff"), W("0xff**")},
      {"right with prefix", Options(6, 1, 0x2A), W("0x"), W("ff"), W("**0xff")},
      {"internal with prefix", Options(6, 0, 0x2A), W("0x"), W("ff"), W("0x**ff")},
      {"far negative adjust", Options(4, INT32_MIN, 0x2E), Units(), W("a"), W("a...")},
      {"far positive adjust", Options(4, INT32_MAX, 0x2E), Units(), W("a"), W("...a")},
      {"width equal to the text", Options(4, 1, 0x2E), W("0x"), W("ff"), W("0xff")},
      {"width below the text", Options(3, 1, 0x2E), W("0x"), W("ff"), W("0xff")},
      {"width 0", Options(0, 1, 0x2E), Units(), W("abc"), W("abc")},
      {"only fill", Options(3, 1, 0x2D), Units(), Units(), W("---")},
      {"fill U+FFFF is written", Options(3, 1, 0xFFFF), Units(), W("a"),
       W("\xFFFF\xFFFF"
         "a")},
      {"fill above U+FFFF is not", Options(5, 1, 0x10000), Units(), W("ab"), W("ab")},
      {"no fill anywhere", Options(5, 0, 0xFFFFFFFF), W("0x"), W("1"), W("0x1")},
      {"NUL body", Options(3, -1, 0x20), Units(), W("\0"), W("\0  ")},
  };
  for (const FormattedCase& test : cases) {
    SCOPED_TRACE(test.label);
    // The leading "[" shows that the text is appended and not assigned.
    zel::wstring_t target(ZEL_WIDE("["));
    const uint32_t appended = zel::AppendFormatted(
        target, test.format, test.body.data(), static_cast<uint32_t>(test.body.size()),
        test.prefix.data(), static_cast<uint32_t>(test.prefix.size()));
    EXPECT_EQ(Hex(W("[") + test.appended), Hex(target));
    EXPECT_EQ(test.appended.size(), appended);
  }
}

// The body may be the target's own text, also when the append moves it to a larger buffer.
TEST(AppendFormatted, AppendsTheTargetsOwnTextWhileGrowing) {
  zel::wstring_t target(ZEL_WIDE("0123456789"));
  const uint32_t capacity = target.capacity();
  // The width exceeds the whole capacity, so the append must grow while the body still points into
  // the old buffer; releasing that buffer before copying would read freed memory. The fill is
  // capacity + 4 less the 10 body units, hence capacity - 6: a capacity of 15 would give a width
  // of 19 and 9 dots.
  const uint32_t appended =
      zel::AppendFormatted(target, Options(capacity + 4, -1, 0x2E), target.data(), 10, nullptr, 0);
  Units expected = W("0123456789") + W("0123456789") + Units(capacity - 6, char16('.'));
  EXPECT_EQ(Hex(expected), Hex(target));
  EXPECT_EQ(capacity + 4, appended);
}

// These functions return a count and not a result code, so running out of memory shows as an
// exception; the target must still hold exactly "ab" afterwards.
TEST(AppendFormatted, GrowthFailureThrowsAndKeepsTheTarget) {
  sim::CountingAllocator allocator;
  zel::wstring_t target(ZEL_WIDE("ab"), &allocator);
  allocator.FailAllocation(1);
  const Units body = W("body");
  EXPECT_THROW(zel::AppendFormatted(target, Options(40, 0, 0x20), body.data(), 4, body.data(), 2),
               std::bad_alloc);
  EXPECT_EQ(Hex(W("ab")), Hex(target));
  // The first failure was used up by the call above, so it is armed again. In base 2 the value has
  // 32 digits, which forces the target to grow without any width.
  allocator.FailAllocation(1);
  EXPECT_THROW(zel::AppendUnsigned(target, 2, Options(0, 1, 0x20), 0xFFFFFFFFu), std::bad_alloc);
  EXPECT_EQ(Hex(W("ab")), Hex(target));
}

struct UnsignedCase {
  const char* label;
  uint32_t base;
  FormatOptions format;
  uint32_t value;
  Units appended;
};

TEST(AppendUnsigned, WritesDigitsPrefixAndFill) {
  // The three formats differ in one respect each: no padding, a base prefix, or zeros in front up
  // to 8 units. Zero padding uses right adjustment, which suits numbers without a prefix.
  const FormatOptions plain;
  const FormatOptions withBase = Options(0, 1, 0x20, true);
  const FormatOptions zeroPadded = Options(8, 1, 0x30);
  // With a prefix, zeros need adjust 0: 255 in width 8 gives "0x", four zeros and "ff", whereas
  // right adjustment would put the zeros before "0x". The prefix does not depend on the value, so
  // 0 in base 8 shows as "00". Bases other than 8 and 16 in this table get none even when it is
  // asked for. Digits are never cut to fit a width.
  const UnsignedCase cases[] = {
      {"0 padded to 8", 16, zeroPadded, 0, W("00000000")},
      {"0 without width", 16, plain, 0, W("0")},
      {"id with leading zeros", 16, zeroPadded, 0x42, W("00000042")},
      {"lowercase hexadecimal", 16, plain, 0xDEADBEEFu, W("deadbeef")},
      {"full width keeps all digits", 16, zeroPadded, 0xFFFFFFFFu, W("ffffffff")},
      {"top bit, no sign", 10, plain, 0x80000000u, W("2147483648")},
      {"base 10 maximum", 10, plain, 0xFFFFFFFFu, W("4294967295")},
      {"base 2 maximum", 2, plain, 0xFFFFFFFFu, Units(32, char16('1'))},
      {"base 2 of 5", 2, plain, 5, W("101")},
      {"base 36 last digit", 36, plain, 35, W("z")},
      {"base 36 carries", 36, plain, 36, W("10")},
      {"base 36 maximum", 36, plain, 0xFFFFFFFFu, W("1z141z3")},
      {"base 16 shows 0x", 16, withBase, 255, W("0xff")},
      {"base 8 shows 0", 8, withBase, 255, W("0377")},
      {"base 8 of 0 with prefix", 8, withBase, 0, W("00")},
      {"base 10 has no prefix", 10, withBase, 255, W("255")},
      {"base 2 has no prefix", 2, withBase, 2, W("10")},
      {"prefix then zeros", 16, Options(8, 0, 0x30, true), 255, W("0x0000ff")},
      {"spaces then prefix", 16, Options(8, 1, 0x20, true), 255, W("    0xff")},
      {"prefix, digits, spaces", 16, Options(8, -1, 0x20, true), 255, W("0xff    ")},
      {"fill above U+FFFF", 16, Options(8, 1, 0x10000, true), 255, W("0xff")},
  };
  for (const UnsignedCase& test : cases) {
    SCOPED_TRACE(test.label);
    zel::wstring_t target(ZEL_WIDE("["));
    const uint32_t appended = zel::AppendUnsigned(target, test.base, test.format, test.value);
    EXPECT_EQ(Hex(W("[") + test.appended), Hex(target));
    EXPECT_EQ(test.appended.size(), appended);
  }
}

TEST(AppendUnsigned, InterfaceIdAfterItsLabel) {
  zel::wstring_t target;
  const Units label = W("iid = 0x");
  zel::AppendFormatted(target, FormatOptions(), label.data(), static_cast<uint32_t>(label.size()),
                       nullptr, 0);
  // The count covers only this call's 8 digits, not the label appended before.
  EXPECT_EQ(8u, zel::AppendUnsigned(target, 16, Options(8, 1, 0x30), 0x6EF3329Bu));
  EXPECT_EQ(Hex(W("iid = 0x6ef3329b")), Hex(target));
}

TEST(AppendUnsigned, BaseOutsideTwoTo36FailsACheckAndAppendsNothing) {
  // The values lie just outside both limits, 0 and 37 among them, and at the far end of the type.
  for (uint32_t base : {0u, 1u, 37u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(base);
    // A new scope for each base clears the sites' flags; otherwise a check that had already
    // reported could stay silent and the count of 1 would fail from the second base on.
    testsupport::CheckReportScope reports;
    zel::wstring_t target(ZEL_WIDE("["));
    EXPECT_EQ(0u, zel::AppendUnsigned(target, base, FormatOptions(), 12345));
    EXPECT_EQ(Hex(W("[")), Hex(target));
    EXPECT_EQ(1u, reports.reports());
  }
}

}  // namespace
