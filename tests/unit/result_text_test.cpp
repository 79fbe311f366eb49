#include "zel/rtl/error_handling/result_text.h"

#include <gtest/gtest.h>

#include <stdint.h>

#include <map>
#include <string>

#include "client/result_description.h"
#include "tests/support/check_reports.h"
#include "tests/support/result_code.h"

namespace {

using zel::ResultCode;

using testsupport::Code;
// The texts are ASCII; anything else shows as '?' so a mismatch stays readable.
std::string Ascii(const zel::char16* text) {
  std::string result;
  // Reads up to the first zero, so text must be terminated and not null. Each unit gives exactly
  // one char: 0x41 stays 'A', 0xE9 becomes '?'. The length is therefore kept, which the overload
  // below relies on.
  for (; *text != 0; ++text) result += *text < 0x80 ? static_cast<char>(*text) : '?';
  return result;
}
// The narrowed copy ends at the first zero, so a zero inside the string would go unnoticed in a
// plain text comparison. Comparing sizes shows it: 8 stored units with a zero after 5 give 8
// against 5.
std::string Ascii(const zel::wstring_t& text) {
  EXPECT_EQ(text.size(), Ascii(text.c_str()).size()) << "embedded NUL";
  return Ascii(text.c_str());
}

// Built on the first call and then shared by reference. The keys must differ: of two entries with
// the same code the map would keep just one, without any error.
const std::map<uint32_t, std::string>& CodesWithTexts() {
  static const std::map<uint32_t, std::string> texts = {
      {0x00000000u, "No error"},
      {0x00000001u, "False"},
      {0x80000001u, "Interface not supported"},
      {0x80000040u, "Unexpected"},
      {0x80000041u, "Out of memory"},
      {0x80000042u, "Not supported"},
      {0x80000043u, "Not implemented"},
      {0x80000044u, "Buffer too small"},
      {0x80000045u, "Access denied"},
      {0x80000046u, "Invalid argument"},
      {0x8000004Au, "Not matched"},
      {0x8000004Bu, "Unspecified error"},
      {0x8000004Cu, "Not found"},
      {0x8000004Du, "Found"},
      {0x8000004Fu, "Locked"},
      {0x80000050u, "Not locked"},
      {0x80000051u, "Operation cancelled"},
      {0x80000057u, "Method not found"},
      {0x80000058u, "Stack is empty"},
      {0x80000059u, "Media error"},
      {0x8000005Au, "Invalid signature"},
      {0x8000005Bu, "Invalid version"},
      {0x8000005Cu, "Invalid size"},
      {0x8000005Du, "Invalid type"},
      {0x8000005Eu, "Invalid index"},
      {0x80000062u, "Out of space"},
      {0x80000063u, "Not ready"},
      {0x80000064u, "Less than"},
      {0x80000065u, "More than"},
      {0x80000066u, "Prohibited"},
      {0x80000067u, "Already done"},
      {0x80000068u, "Need reboot"},
      {0x80000069u, "Bases corrupted"},
      {0x8000006Au, "Invalid state"},
      {0x8000006Bu, "Not initialized"},
      {0x8000006Cu, "Insufficient resources"},
      {0x80000071u, "Invalid result"},
      {0x80000072u, "Unknown exception"},
      {0x80000076u, "Meta information not found"},
      {0x80000180u, "Property not found"},
      {0x80000221u, "Operation timeout"},
      {0x80010100u, "Unspecified platform error"},
      {0x80010101u, "Invalid handle"},
      {0x80010102u, "File not found"},
      {0x80010103u, "Path not found"},
      {0x80010104u, "Sharing violation"},
      {0x80010105u, "Already exists"},
      {0x80010106u, "Wait abandoned"},
      {0x80010107u, "Symbol not found"},
      {0x80010108u, "Sxs is incorrect"},
      {0x80010109u, "Invalid path name"},
      {0x80010110u, "Cannot open an anonymous level security token"},
      {0x80010111u, "Password is invalid"},
      {0x80010112u, "Module not found"},
  };
  return texts;
}

// The mask drops the top bit, so positive and negative codes of the facility both match.
// 0x80010106 and 0x00010100 each leave 0x00010000, while 0x80020100 leaves 0x00020000 and does not
// match.
bool InPlatformFacility(uint32_t code) {
  return (code & 0x7FFF0000u) == 0x00010000u;
}

// The table goes first, so the facility decides only for codes without a text. 0x80010102 gives
// "File not found", 0x8001010A the platform fallback and 0x80000073 the general one.
std::string ExpectedText(uint32_t code) {
  auto found = CodesWithTexts().find(code);
  if (found != CodesWithTexts().end()) return found->second;
  return InPlatformFacility(code) ? "Unknown platform result code" : "Unknown result code";
}

TEST(ResultCodeText, EveryCodeAndFallback) {
  struct Case {
    uint32_t code;
    const char* text;
  };
  // The texts are spelled out here and not taken from ExpectedText, so a mistake in that model
  // cannot hide the same mistake in the library. A few rows repeat codes of the table.
  const Case edgeCases[] = {
      {0x00000002u, "Unknown result code"},
      {0x7FFFFFFFu, "Unknown result code"},
      {0x80000000u, "Unknown result code"},
      {0x80000073u, "Unknown result code"},  // contract violations have no text of their own
      {0x80000074u, "Unknown result code"},
      {0x80000075u, "Unknown result code"},
      {0x800000C2u, "Unknown result code"},  // abstract-operation stub
      {0x80000180u, "Property not found"},
      {0x80000221u, "Operation timeout"},
      {0x80010106u, "Wait abandoned"},
      {0x8001010Au, "Unknown platform result code"},
      {0x8001010Bu, "Unknown platform result code"},
      {0x8001010Cu, "Unknown platform result code"},
      {0x8001010Du, "Unknown platform result code"},
      {0x8001010Eu, "Unknown platform result code"},
      {0x8001010Fu, "Unknown platform result code"},
      {0x00010100u, "Unknown platform result code"},  // positive, platform facility
      {0x00010000u, "Unknown platform result code"},
      {0x80020100u, "Unknown result code"},  // facility 2
      {0x80020041u, "Unknown result code"},
      {0xFFFF0001u, "Unknown result code"},
      {0xFFFFFFFFu, "Unknown result code"},
  };
  testsupport::CheckReportScope reports;
  for (const auto& entry : CodesWithTexts()) {
    zel::wstring_t text = zel::GetResultCodeText(Code(entry.first));
    EXPECT_EQ(entry.second, Ascii(text)) << std::hex << entry.first;
    // A string returned for a code of the table must not name an allocator.
    EXPECT_EQ(nullptr, text.allocator());
  }
  for (const Case& edge : edgeCases) {
    EXPECT_EQ(edge.text, Ascii(zel::GetResultCodeText(Code(edge.code)))) << std::hex << edge.code;
  }
  // The general lookup takes codes of every facility, known or not, without a failed runtime
  // check. The platform lookup below is stricter.
  EXPECT_EQ(0u, reports.reports());
}

// Every value near the assigned ones: no text is missing and none is extra.
TEST(ResultCodeText, NoOtherValueHasAText) {
  // Each start covers 0x400 codes, and the highest low half in the table is 0x0221, so all table
  // entries fall inside the sweep. The ranges from 0x00010000 and 0x80020000 hold no entry and
  // must give one fallback throughout.
  const uint32_t rangeStarts[] = {0x00000000u, 0x80000000u, 0x00010000u, 0x80010000u, 0x80020000u};
  for (uint32_t start : rangeStarts) {
    for (uint32_t code = start; code < start + 0x400u; ++code) {
      // An assertion, so the first mismatch ends the test and does not repeat for thousands of
      // codes.
      ASSERT_EQ(ExpectedText(code), Ascii(zel::GetResultCodeText(Code(code)))) << std::hex << code;
    }
  }
}

// The clients print codes with a table of their own: it must give the module's text for every
// value near the assigned ones.
TEST(ResultCodeText, ClientTextsAreTheModulesOwn) {
  const uint32_t rangeStarts[] = {0x00000000u, 0x80000000u, 0x00010000u,
                                  0x80010000u, 0x80020000u, 0xFFFF0000u};
  for (uint32_t start : rangeStarts) {
    for (uint32_t code = start; code < start + 0x400u; ++code) {
      ASSERT_EQ(Ascii(zel::GetResultCodeText(Code(code))), client::ResultText(Code(code)))
          << std::hex << code;
    }
  }
  EXPECT_EQ("0x8000004c (Not found)", client::Described(Code(0x8000004Cu)));
}

// The platform lookup answers a code of another facility with its own fallback and a failed check.
// 0x80000041 has a text in the table, "Out of memory", but not through this function. A positive
// code such as 0x00010100 still belongs to the facility and reports nothing.
TEST(ResultCodeText, PlatformLookupReportsCodeOfAnotherFacility) {
  {
    testsupport::CheckReportScope reports;
    EXPECT_EQ("File not found", Ascii(zel::GetPlatformResultCodeText(Code(0x80010102u))));
    EXPECT_EQ("Unknown platform result code",
              Ascii(zel::GetPlatformResultCodeText(Code(0x00010100u))));
    EXPECT_EQ(0u, reports.reports());
  }
  testsupport::CheckReportScope reports;
  EXPECT_EQ("Unknown platform result code",
            Ascii(zel::GetPlatformResultCodeText(Code(0x80000041u))));
  EXPECT_EQ(1u, reports.reports());
  // The check reports once per process; the fallback text stays.
  EXPECT_EQ("Unknown platform result code",
            Ascii(zel::GetPlatformResultCodeText(Code(0x80000102u))));
  EXPECT_EQ(1u, reports.reports());
}

TEST(ResultFromWin32Error, EveryMappedErrorAndFallback) {
  // Several errors may share one result: 32 and 33 both give 0x80010104, and 111, 122 and 234 all
  // give 0x80000044. Whatever is not listed must give 0x80010100.
  const std::map<uint32_t, uint32_t> mapped = {
      {0, 0x00000000u},    {1, 0x80000042u},     {2, 0x80010102u},    {3, 0x80010103u},
      {5, 0x80000045u},    {6, 0x80010101u},     {8, 0x80000041u},    {24, 0x8000005Cu},
      {31, 0x8000004Bu},   {32, 0x80010104u},    {33, 0x80010104u},   {50, 0x80000042u},
      {80, 0x80010105u},   {87, 0x80000046u},    {111, 0x80000044u},  {112, 0x80000062u},
      {122, 0x80000044u},  {123, 0x80010109u},   {126, 0x80010112u},  {127, 0x80010107u},
      {160, 0x80000046u},  {183, 0x80010105u},   {234, 0x80000044u},  {267, 0x80010103u},
      {1168, 0x8000004Cu}, {1347, 0x80010110u},  {1413, 0x8000005Eu}, {1450, 0x8000006Cu},
      {1460, 0x80000221u}, {14001, 0x80010108u},
  };
  // The sweep runs past 14001, the largest mapped error, so it also finds a mapping that the table
  // does not list.
  for (uint32_t error = 0; error <= 20000; ++error) {
    auto found = mapped.find(error);
    const uint32_t expected = found != mapped.end() ? found->second : 0x80010100u;
    ASSERT_EQ(Code(expected), zel::ResultFromWin32Error(error)) << "error " << error;
  }
  // Values beyond the sweep, apart from 4. 0x80000041 is itself a result code, yet as an error
  // number it gets the fallback and is not passed through.
  const uint32_t unmapped[] = {4, 0x80000041u, 0x7FFFFFFFu, 0xFFFFFFFFu};
  for (uint32_t error : unmapped) {
    EXPECT_EQ(Code(0x80010100u), zel::ResultFromWin32Error(error)) << "error " << error;
  }
}

}  // namespace
