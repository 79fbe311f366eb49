// Field access by dotted path: names and id forms, nested structures, the eight leaf types,
// the results that leave the Variant alone, Corvid's answers, the ANSI code page, heap use
// and out-of-memory paths.
#include "access/field_access.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "access/variant_values.h"
#include "bridge/corvid_root.h"
#include "sim/allocator.h"
#include "sim/corvid_framework.h"
#include "sim/structures.h"
#include "tests/support/check_reports.h"
#include "tests/support/wide_text.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include "platform/testing.h"
#endif

namespace {

namespace tag = zel::variant_tag;
namespace result = zel::result;
using hdcorvid::ReadFieldByPath;
using zel::char16;
using zel::Variant;
using Text16 = std::basic_string<char16>;

constexpr uint32_t kPointer = sizeof(void*);
constexpr uint32_t kSequence = corvid::kSequenceFlag;

Text16 Wide(const std::string& ascii) {
  Text16 text;
  for (char c : ascii) text += static_cast<char16>(static_cast<unsigned char>(c));
  return text;
}

using MessageData = sim::SerializedStructure;
using sim::FieldDefinition;
using sim::StructureType;

constexpr uint32_t kMessageType = 0x100;
constexpr uint32_t kHeaderType = 0x42;  // the lowest nested-structure type
constexpr uint32_t kInnerType = 0x43;
constexpr uint32_t kIdsType = 0x200;
constexpr uint32_t kHexType = 0x201;
constexpr uint32_t kHexNestedType = 0x1AB;  // hexadecimal letters in the type
constexpr uint32_t kHexInt32Count = 17;     // indexes 0x0 to 0x10

const uint8_t kSequenceBytes[] = {9, 8, 7};
const char16 kText[] = ZEL_WIDE("a\0b");
const char16 kLongText[] = ZEL_WIDE("twenty characters ok");
const std::string kLongName(5000, 'x');

// The message: every leaf type, a second field of several types, an empty name, a name
// of 5000 characters, and Header.Inner two levels deep (Header also holds a nested field
// with the empty name).
StructureType& MessageType() {
  static StructureType type({{2, "u8", 16},
                             {3, "u16", 18},
                             {4, "i32", 20},
                             {5, "i64", 24},
                             {6, "u32", 32},
                             {17, "ch", 36},
                             {48, "raw", 38, 0, 5},
                             {3, "u16s", 44, kSequence},
                             {4, "", 48},
                             {4, "i32b", 52},
                             {2, "seq", 56, kSequence},
                             {2, "seq0", 72, kSequence},
                             {2, "seqnull", 88, kSequence},
                             {56, "text", 104},
                             {56, "textnull", 120},
                             {7, "odd", 136},
                             {4, kLongName.c_str(), 140},
                             {kHeaderType, "Header", 144},
                             {56, "longtext", 192},
                             {65, "t65", 16}});
  return type;
}

StructureType& HeaderType() {
  static StructureType type({{4, "id", 0},
                             {3, "flags", 4},
                             {3, "more", 6},
                             {kInnerType, "Inner", 8},
                             {kInnerType, "", 16}});
  return type;
}

StructureType& InnerType() {
  static StructureType type({{3, "deep", 0}});
  return type;
}

// Fields named like id forms, a type-0 field first, and a field without a name.
StructureType& IdsType() {
  static StructureType type({{0, "zero", 16},
                             {4, "a", 20},
                             {6, "0x4:1", 24},
                             {4, "b", 28},
                             {6, "0x4:0", 32},
                             {4, "0xG4", 36},
                             {4, "0x", 40},
                             {4, nullptr, 44}});
  return type;
}

// Unnamed type-4 fields holding their own index, then a nested structure of type 0x1AB:
// id forms with hexadecimal letters in the index and in the type.
StructureType& HexType() {
  static StructureType type([] {
    std::vector<FieldDefinition> fields;
    for (uint32_t i = 0; i < kHexInt32Count; ++i) fields.push_back({4, nullptr, 16 + 4 * i});
    fields.push_back({kHexNestedType, "Nested", 16 + 4 * kHexInt32Count});
    return fields;
  }());
  return type;
}

MessageData MakeMessage() {
  MessageData message(kMessageType, 224);
  message.Put<uint8_t>(16, 0xFF);
  message.Put<uint16_t>(18, 0xFFFF);
  message.Put<int32_t>(20, -5);
  message.PutBytes(24, {2, 0, 0, 0, 1, 0, 0, 0});
  message.Put<uint32_t>(32, 0xFFFFFFFFu);
  message.Put<uint16_t>(36, 0x3042);
  message.PutBytes(38, {1, 2, 3, 4, 5});
  message.Put<uint16_t>(44, 0x1234);
  message.Put<int32_t>(48, 77);
  message.Put<int32_t>(52, 8);
  message.Put(56, &kSequenceBytes[0]);
  message.Put<uint32_t>(56 + kPointer, 3);
  // Count 0: the pointer must not be read, so it points nowhere.
  message.Put(72, reinterpret_cast<const uint8_t*>(uintptr_t{1}));
  message.Put<uint32_t>(72 + kPointer, 0);
  message.Put(88, static_cast<const uint8_t*>(nullptr));
  message.Put<uint32_t>(88 + kPointer, 4);
  message.Put(104, &kText[0]);
  message.Put<uint32_t>(104 + kPointer, 3);
  message.Put(120, static_cast<const char16*>(nullptr));
  message.Put<uint32_t>(120 + kPointer, 7);
  message.Put<uint32_t>(136, 0x77);
  message.Put<int32_t>(140, 4242);
  message.Put<int32_t>(144, 1001);     // Header.id
  message.Put<uint16_t>(148, 0x11);    // Header.flags
  message.Put<uint16_t>(150, 0x22);    // Header.more
  message.Put<uint16_t>(152, 0xBEEF);  // Header.Inner.deep
  message.Put<uint16_t>(160, 0xCAFE);  // Header..deep
  message.Put(192, &kLongText[0]);
  message.Put<uint32_t>(192 + kPointer, 20);
  return message;
}

MessageData MakeIds() {
  MessageData message(kIdsType, 48);
  for (uint32_t i = 1; i <= 7; ++i) message.Put<int32_t>(16 + 4 * i, static_cast<int32_t>(i));
  return message;
}

MessageData MakeHex() {
  MessageData message(kHexType, 16 + 4 * kHexInt32Count + 4);
  for (uint32_t i = 0; i < kHexInt32Count; ++i) {
    message.Put<int32_t>(16 + 4 * i, static_cast<int32_t>(i));
  }
  message.Put<uint16_t>(16 + 4 * kHexInt32Count, 0x1AB);  // Nested.deep
  return message;
}

// What a call leaves in the Variant.
struct Expected {
  enum class Kind { kUnchanged, kInt32, kInt64, kBytes, kText } kind;
  int64_t number = 0;
  std::vector<uint8_t> bytes = {};
  Text16 text = {};
};
Expected Unchanged() {
  return {Expected::Kind::kUnchanged};
}
Expected Int32(int64_t value) {
  return {Expected::Kind::kInt32, value};
}
Expected Int64(int64_t value) {
  return {Expected::Kind::kInt64, value};
}
Expected Bytes(std::vector<uint8_t> bytes) {
  return {Expected::Kind::kBytes, 0, bytes};
}
Expected Text(Text16 text) {
  return {Expected::Kind::kText, 0, {}, text};
}

// A Variant the test owns; destroyed by the module's rules when it goes.
struct OwnedVariant {
  OwnedVariant() { memset(&variant, 0, sizeof variant); }
  OwnedVariant(const OwnedVariant&) = delete;
  OwnedVariant& operator=(const OwnedVariant&) = delete;
  ~OwnedVariant() { hdcorvid::DestroyVariant(variant); }
  Variant variant;
};

// A ByteArray {0xEE} on the process heap: a stored value replaces it, an untouched one
// stays byte for byte.
void SetSentinel(Variant& variant) {
  const uint8_t sentinel = 0xEE;
  hdcorvid::SetByteArray(variant, zel::ByteVector(&sentinel, 1, nullptr));
}

void ExpectHolds(const Variant& variant, const Expected& expected, const Variant& before) {
  using Kind = Expected::Kind;
  switch (expected.kind) {
    case Kind::kUnchanged:
      EXPECT_EQ(0, memcmp(&variant, &before, sizeof variant)) << "Variant changed";
      return;
    case Kind::kInt32:
      ASSERT_EQ(tag::kInt32, variant.tag);
      EXPECT_EQ(static_cast<int32_t>(expected.number), hdcorvid::Int32Of(variant));
      return;
    case Kind::kInt64:
      ASSERT_EQ(tag::kInt64, variant.tag);
      EXPECT_EQ(expected.number, hdcorvid::Int64Of(variant));
      return;
    case Kind::kBytes: {
      ASSERT_EQ(tag::kByteArray, variant.tag);
      const zel::ByteVector& bytes = hdcorvid::ByteArrayOf(variant);
      EXPECT_EQ(expected.bytes, std::vector<uint8_t>(bytes.begin(), bytes.end()));
      EXPECT_EQ(nullptr, bytes.allocator());
      return;
    }
    case Kind::kText: {
      ASSERT_EQ(tag::kWideString, variant.tag);
      const zel::wstring_t& text = hdcorvid::WideStringOf(variant);
      EXPECT_EQ(
          testsupport::Ascii(expected.text.data(), static_cast<uint32_t>(expected.text.size())),
          testsupport::Ascii(text));
      EXPECT_EQ(Text16(text.data(), text.size()), expected.text);
      return;
    }
  }
}

class FieldAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousRoot_ = hdcorvid::CorvidRootPointer();
    hdcorvid::SetCorvidRootPointer(corvid.Root());
    corvid.SetStructureDescriptor(kMessageType, MessageType().descriptor());
    corvid.SetStructureDescriptor(kHeaderType, HeaderType().descriptor());
    corvid.SetStructureDescriptor(kInnerType, InnerType().descriptor());
    corvid.SetStructureDescriptor(kIdsType, IdsType().descriptor());
    corvid.SetStructureDescriptor(kHexType, HexType().descriptor());
    corvid.SetStructureDescriptor(kHexNestedType, InnerType().descriptor());
#if !defined(_WIN32)
    heapBlocksAtStart_ = zel::platform::testing::OutstandingHeapBlocks();
#endif
  }
  void TearDown() override {
    hdcorvid::SetCorvidRootPointer(previousRoot_);
    EXPECT_EQ(std::vector<std::string>(), corvid.Errors());
    EXPECT_EQ(0, host.OutstandingBlocks());
    EXPECT_EQ(1, host.References());
#if !defined(_WIN32)
    zel::platform::testing::FailHeapAllocation(0);
    EXPECT_EQ(heapBlocksAtStart_, zel::platform::testing::OutstandingHeapBlocks());
#endif
  }

  zel::ResultCode Read(const MessageData& message, const Text16& path, Variant& value) {
    return ReadFieldByPath(corvid.Root(), message.data(), path.c_str(), &value);
  }

  // Reads path into a sentinel and checks the result and what the Variant holds.
  void ExpectRead(const MessageData& message, const Text16& path, zel::ResultCode expectedResult,
                  const Expected& expected) {
    OwnedVariant owned;
    SetSentinel(owned.variant);
    Variant before;
    memcpy(&before, &owned.variant, sizeof before);
    EXPECT_EQ(expectedResult, Read(message, path, owned.variant));
    ExpectHolds(owned.variant, expected, before);
  }

  sim::Corvid corvid;
  sim::CountingAllocator host;
  const MessageData message = MakeMessage();
  const MessageData ids = MakeIds();
  const MessageData hex = MakeHex();

 private:
  corvid::CorvidObject* previousRoot_ = nullptr;
  int64_t heapBlocksAtStart_ = 0;
};

enum class Structure { kMessage, kIds, kHex };

struct PathCase {
  Structure structure;
  Text16 path;
  zel::ResultCode result;
  Expected expected;
};

std::vector<PathCase> PathCases() {
  const Structure M = Structure::kMessage;
  const Structure I = Structure::kIds;
  const Structure H = Structure::kHex;
  const zel::ResultCode ok = result::kNoError;
  const zel::ResultCode failed = result::kUnspecifiedError;
  return {
      // One field of the top-level structure, each leaf type.
      {M, Wide("u8"), ok, Int32(255)},
      {M, Wide("u16"), ok, Int32(65535)},
      {M, Wide("i32"), ok, Int32(-5)},
      {M, Wide("i64"), ok, Int64(0x100000002LL)},
      {M, Wide("u32"), ok, Int32(-1)},
      {M, Wide("ch"), ok, Int32(0x3042)},
      {M, Wide("raw"), ok, Bytes({1, 2, 3, 4, 5})},
      {M, Wide("u16s"), ok, Int32(0x1234)},  // the sequence flag counts for type 2 only
      {M, Wide("seq"), ok, Bytes({9, 8, 7})},
      {M, Wide("seq0"), ok, Bytes({})},
      {M, Wide("seqnull"), failed, Unchanged()},
      {M, Wide("text"), ok, Text(Text16(kText, 3))},
      {M, Wide("textnull"), ok, Text(Text16())},
      {M, Wide("longtext"), ok, Text(Text16(kLongText))},
      {M, Wide("odd"), failed, Unchanged()},
      {M, Wide("end"), failed, Unchanged()},  // the terminator is never compared
      {M, Wide("U8"), failed, Unchanged()},
      {M, Wide("nosuch"), failed, Unchanged()},
      {M, Wide(kLongName), ok, Int32(4242)},
      {M, Wide(kLongName.substr(1)), failed, Unchanged()},
      {M, Wide(kLongName + "y"), failed, Unchanged()},
      // Nested structures, two levels deep.
      {M, Wide("Header"), failed, Unchanged()},
      {M, Wide("Header.id"), ok, Int32(1001)},
      {M, Wide("Header.Inner.deep"), ok, Int32(0xBEEF)},
      {M, Wide("Header.Inner"), failed, Unchanged()},
      {M, Wide("Header.nosuch"), failed, Unchanged()},
      {M, Wide("Header.0x3:1"), ok, Int32(0x22)},
      {M, Wide("0x42.Inner.deep"), ok, Int32(0xBEEF)},
      {M, Wide("Header.0x43:1.deep"), ok, Int32(0xCAFE)},
      // A segment before the last that names no nested structure: 0, Variant untouched.
      {M, Wide("i32.x"), ok, Unchanged()},
      {M, Wide("odd.x"), ok, Unchanged()},
      {M, Wide("text.x"), ok, Unchanged()},
      {M, Wide("t65"), failed, Unchanged()},
      {M, Wide("t65.x"), ok, Unchanged()},
      {M, Wide("nosuch.x"), ok, Unchanged()},
      {M, Wide("Header.id.x"), ok, Unchanged()},
      {M, Wide("Header.nosuch.deep"), ok, Unchanged()},
      // Empty segments match only the empty name.
      {M, Wide(""), ok, Int32(77)},
      {M, Wide("."), ok, Unchanged()},
      {M, Wide("..."), ok, Unchanged()},
      {M, Wide(".x"), ok, Unchanged()},
      {M, Wide("Header."), failed, Unchanged()},
      {M, Wide("Header..deep"), ok, Int32(0xCAFE)},
      // Id forms.
      {M, Wide("0x4"), ok, Int32(-5)},
      {M, Wide("0x4:"), ok, Int32(-5)},
      {M, Wide("0x4:1"), ok, Int32(77)},
      {M, Wide("0x4:3"), ok, Int32(4242)},
      {M, Wide("0x4:4"), failed, Unchanged()},  // only the terminator would follow
      {M, Wide("0x000000004:000000002"), ok, Int32(8)},
      {M, Wide("0x2:1"), ok, Bytes({9, 8, 7})},
      {M, Wide("0x5"), ok, Int64(0x100000002LL)},
      {M, Wide("0x11"), ok, Int32(0x3042)},
      {M, Wide("0x30"), ok, Bytes({1, 2, 3, 4, 5})},
      {M, Wide("0x38"), ok, Text(Text16(kText, 3))},
      {M, Wide("0x38:2"), ok, Text(Text16(kLongText))},
      {M, Wide("0X4"), failed, Unchanged()},
      {M, Wide("0x4:1:0"), failed, Unchanged()},
      // Names before id forms, record by record.
      {I, Wide("0x"), failed, Unchanged()},           // type 0 "zero" precedes the field named "0x"
      {I, Wide("0x4:1"), ok, Int32(2)},               // the named field precedes the second type 4
      {I, Wide("0x4:0"), ok, Int32(1)},               // the first type 4 precedes the named field
      {I, Wide("0xG4"), ok, Int32(5)},                // not an id form: by name
      {I, Wide("0x100000004"), failed, Unchanged()},  // 9 significant digits: by name only
      {I, Wide("0x4:4"), ok, Int32(7)},               // a field without a name still counts
      {I, Wide(""), failed, Unchanged()},             // and has no empty name
      // Hexadecimal letters in id forms, in either case.
      {H, Wide("0x4:a"), ok, Int32(10)},
      {H, Wide("0x4:A"), ok, Int32(10)},
      {H, Wide("0x4:f"), ok, Int32(15)},
      {H, Wide("0x4:F"), ok, Int32(15)},
      {H, Wide("0x4:10"), ok, Int32(16)},
      {H, Wide("0x4:g"), failed, Unchanged()},  // not hexadecimal: by name only
      {H, Wide("0x4:G"), failed, Unchanged()},
      {H, Wide("0x1ab.deep"), ok, Int32(0x1AB)},
      {H, Wide("0x1AB.deep"), ok, Int32(0x1AB)},
      {H, Wide("0x1aB.deep"), ok, Int32(0x1AB)},
      {H, Wide("0x1Ab.deep"), ok, Int32(0x1AB)},
  };
}

TEST_F(FieldAccessTest, ReadsEachPathAsDocumented) {
  testsupport::CheckReportScope checks;
  for (const PathCase& c : PathCases()) {
    SCOPED_TRACE(
        "path \"" +
        testsupport::Ascii(c.path.data(), static_cast<uint32_t>(c.path.size())).substr(0, 40) +
        "\"");
    const MessageData& data = c.structure == Structure::kMessage ? message
                              : c.structure == Structure::kIds   ? ids
                                                                 : hex;
    ExpectRead(data, c.path, c.result, c.expected);
  }
  EXPECT_EQ(0u, checks.reports());
}

TEST_F(FieldAccessTest, RefusesNullArgumentsWithoutCallingCorvid) {
  OwnedVariant owned;
  SetSentinel(owned.variant);
  Variant before;
  memcpy(&before, &owned.variant, sizeof before);
  const Text16 path = Wide("u8");
  EXPECT_EQ(result::kUnspecifiedError,
            ReadFieldByPath(corvid.Root(), nullptr, path.c_str(), &owned.variant));
  EXPECT_EQ(result::kUnspecifiedError,
            ReadFieldByPath(corvid.Root(), message.data(), nullptr, &owned.variant));
  EXPECT_EQ(result::kInvalidArgument,
            ReadFieldByPath(corvid.Root(), message.data(), path.c_str(), nullptr));
  EXPECT_EQ(0, memcmp(&owned.variant, &before, sizeof before));
  EXPECT_EQ(std::vector<std::string>(), corvid.Calls());
}

// The top-level table comes from the module-wide root, nested ones from the view's root.
TEST_F(FieldAccessTest, AsksTheModuleRootFirstAndTheViewRootForNestedTables) {
  sim::Corvid view;
  view.SetStructureDescriptor(kHeaderType, HeaderType().descriptor());
  view.SetStructureDescriptor(kInnerType, InnerType().descriptor());
  corvid.ClearCalls();
  OwnedVariant owned;
  const Text16 path = Wide("Header.Inner.deep");
  EXPECT_EQ(result::kNoError,
            ReadFieldByPath(view.Root(), message.data(), path.c_str(), &owned.variant));
  EXPECT_EQ(0xBEEF, hdcorvid::Int32Of(owned.variant));
  EXPECT_EQ(std::vector<std::string>{"root.FindStructureDescriptor(0x00000100)"}, corvid.Calls());
  EXPECT_EQ((std::vector<std::string>{"root.FindStructureDescriptor(0x00000042)",
                                      "root.FindStructureDescriptor(0x00000043)"}),
            view.Calls());
  EXPECT_EQ(std::vector<std::string>(), view.Errors());
}

// Each call asks for every descriptor again: a changed table is seen at once.
TEST_F(FieldAccessTest, CachesNothingBetweenCalls) {
  StructureType moved({{4, "id", 4}});
  corvid.ClearCalls();
  OwnedVariant owned;
  ASSERT_EQ(result::kNoError, Read(message, Wide("Header.id"), owned.variant));
  EXPECT_EQ(1001, hdcorvid::Int32Of(owned.variant));
  corvid.SetStructureDescriptor(kHeaderType, moved.descriptor());
  ASSERT_EQ(result::kNoError, Read(message, Wide("Header.id"), owned.variant));
  EXPECT_EQ(0x00220011, hdcorvid::Int32Of(owned.variant));
  EXPECT_EQ(
      (std::vector<std::string>{
          "root.FindStructureDescriptor(0x00000100)", "root.FindStructureDescriptor(0x00000042)",
          "root.FindStructureDescriptor(0x00000100)", "root.FindStructureDescriptor(0x00000042)"}),
      corvid.Calls());
}

struct CorvidCase {
  const char* name;
  std::function<void(sim::Corvid&)> arrange;
  const char* path;
  zel::ResultCode result;
  Expected expected;
  corvid::CorvidObject* (*viewRoot)(sim::Corvid&);
};

corvid::CorvidObject* SimRoot(sim::Corvid& corvid) {
  return corvid.Root();
}
corvid::CorvidObject* NoRoot(sim::Corvid&) {
  return nullptr;
}

// Corvid's failures count as a segment that names no field, where they happen. The
// top-level call's result is not looked at; a nested call's is.
TEST_F(FieldAccessTest, TreatsCorvidFailuresAsMissingFields) {
  static const StructureType terminatorOnly(std::vector<FieldDefinition>{});
  static corvid::StructureDescriptor noFields{};
  const zel::ResultCode ok = result::kNoError;
  const zel::ResultCode failed = result::kUnspecifiedError;
  auto answer = [](uint32_t typeId, const corvid::StructureDescriptor* descriptor, int32_t code) {
    return [=](sim::Corvid& corvid) { corvid.SetStructureDescriptor(typeId, descriptor, code); };
  };
  auto fail = [](uint64_t nth) {
    return [=](sim::Corvid& corvid) {
      corvid.FailOperation("FindStructureDescriptor", result::kNotFound, nth);
    };
  };
  auto nothing = [](sim::Corvid&) {};
  const CorvidCase cases[] = {
      {"top-level answer 1", answer(kMessageType, MessageType().descriptor(), 1), "u8", ok,
       Int32(255), SimRoot},
      {"top-level answer -1", answer(kMessageType, MessageType().descriptor(), -1), "u8", ok,
       Int32(255), SimRoot},
      {"nested answer 1, last", answer(kHeaderType, HeaderType().descriptor(), 1), "Header.id",
       failed, Unchanged(), SimRoot},
      {"nested answer 1, before last", answer(kHeaderType, HeaderType().descriptor(), 1),
       "Header.Inner.deep", ok, Unchanged(), SimRoot},
      {"no top-level descriptor", answer(kMessageType, nullptr, 0), "u8", failed, Unchanged(),
       SimRoot},
      {"no top-level descriptor, nested path", answer(kMessageType, nullptr, 0), "Header.id", ok,
       Unchanged(), SimRoot},
      {"top-level call fails", fail(1), "u8", failed, Unchanged(), SimRoot},
      {"nested call fails", fail(2), "Header.id", failed, Unchanged(), SimRoot},
      {"nested answer 0 without a descriptor", answer(kHeaderType, nullptr, 0), "Header.id", failed,
       Unchanged(), SimRoot},
      {"nested answer 0 without a descriptor, before last", answer(kHeaderType, nullptr, 0),
       "Header.Inner.deep", ok, Unchanged(), SimRoot},
      {"terminator only", answer(kMessageType, terminatorOnly.descriptor(), 0), "0x4", failed,
       Unchanged(), SimRoot},
      {"descriptor without a table", answer(kMessageType, &noFields, 0), "u8", failed, Unchanged(),
       SimRoot},
      {"no view root, top level", nothing, "u8", ok, Int32(255), NoRoot},
      {"no view root, nested", nothing, "Header.id", failed, Unchanged(), NoRoot},
  };
  for (const CorvidCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Corvid fresh;
    fresh.SetStructureDescriptor(kMessageType, MessageType().descriptor());
    fresh.SetStructureDescriptor(kHeaderType, HeaderType().descriptor());
    fresh.SetStructureDescriptor(kInnerType, InnerType().descriptor());
    c.arrange(fresh);
    hdcorvid::SetCorvidRootPointer(fresh.Root());
    OwnedVariant owned;
    SetSentinel(owned.variant);
    Variant before;
    memcpy(&before, &owned.variant, sizeof before);
    const Text16 path = Wide(c.path);
    EXPECT_EQ(c.result,
              ReadFieldByPath(c.viewRoot(fresh), message.data(), path.c_str(), &owned.variant));
    ExpectHolds(owned.variant, c.expected, before);
    EXPECT_EQ(std::vector<std::string>(), fresh.Errors());
  }
  hdcorvid::SetCorvidRootPointer(nullptr);
  EXPECT_EQ(result::kUnspecifiedError, [&] {
    OwnedVariant owned;
    return Read(message, Wide("u8"), owned.variant);
  }());
}

// An Int32 takes a type-4 field in place; a ByteArray from the host is released before an
// Int32 is stored; a WideString keeps its buffer; a ByteArray takes the bytes by copy and
// swap, and its old block goes back to its allocator.
TEST_F(FieldAccessTest, AssignsInPlaceOrDestroysFirstByTag) {
  {
    OwnedVariant owned;
    memset(&owned.variant, 0xE7, sizeof owned.variant);
    owned.variant.tag = tag::kInt32;
    ASSERT_EQ(result::kNoError, Read(message, Wide("i32"), owned.variant));
    EXPECT_EQ(-5, hdcorvid::Int32Of(owned.variant));
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&owned.variant);
    for (size_t offset = 12; offset < sizeof(Variant); ++offset) {
      EXPECT_EQ(0xE7, bytes[offset]) << "offset " << offset;
    }
    EXPECT_EQ(0xE7E7E7E7u, owned.variant.reserved);
  }
  {
    OwnedVariant owned;
    const uint8_t old[] = {1, 2, 3};
    hdcorvid::SetByteArray(owned.variant, zel::ByteVector(old, 3, &host));
    ASSERT_EQ(1, host.OutstandingBlocks());
    ASSERT_EQ(result::kNoError, Read(message, Wide("i32"), owned.variant));
    EXPECT_EQ(-5, hdcorvid::Int32Of(owned.variant));
    EXPECT_EQ(0, host.OutstandingBlocks());
    EXPECT_EQ(1, host.References());
  }
  {
    OwnedVariant owned;
    hdcorvid::SetWideString(owned.variant, zel::wstring_t(ZEL_WIDE("an old text of some length")));
    const char16* buffer = hdcorvid::WideStringOf(owned.variant).data();
    ASSERT_EQ(result::kNoError, Read(message, Wide("text"), owned.variant));
    EXPECT_EQ(buffer, hdcorvid::WideStringOf(owned.variant).data());
    EXPECT_EQ(Text16(kText, 3), Text16(hdcorvid::WideStringOf(owned.variant).data(),
                                       hdcorvid::WideStringOf(owned.variant).size()));
  }
  {
    OwnedVariant owned;
    const uint8_t old[] = {1, 2, 3};
    hdcorvid::SetByteArray(owned.variant, zel::ByteVector(old, 3, &host));
    ASSERT_EQ(result::kNoError, Read(message, Wide("seq"), owned.variant));
    const zel::ByteVector& bytes = hdcorvid::ByteArrayOf(owned.variant);
    EXPECT_EQ((std::vector<uint8_t>{9, 8, 7}), std::vector<uint8_t>(bytes.begin(), bytes.end()));
    EXPECT_EQ(nullptr, bytes.allocator());
    EXPECT_EQ(0, host.OutstandingBlocks());
    EXPECT_EQ(1, host.References());
  }
}

// The active ANSI code page of this process, or of the stand-in after it is set.
class AnsiCodePageTest : public FieldAccessTest, public ::testing::WithParamInterface<uint32_t> {
 protected:
  void SetUp() override {
    FieldAccessTest::SetUp();
#if defined(_WIN32)
    if (GetACP() != GetParam()) {
      GTEST_SKIP() << "the process's ANSI code page is " << GetACP()
                   << " (wine takes it from LC_ALL)";
    }
#else
    if (GetParam() != 1252 && GetParam() != 65001) {
      GTEST_SKIP() << "the POSIX stand-in converts to 65001 and 1252 only";
    }
    zel::platform::testing::SetAnsiCodePage(GetParam());
#endif
  }
  void TearDown() override {
#if !defined(_WIN32)
    zel::platform::testing::SetAnsiCodePage(65001);
#endif
    FieldAccessTest::TearDown();
  }
};

constexpr uint32_t kNamesType = 0x300;

struct AnsiCase {
  uint32_t codePage;
  Text16 path;
  int32_t field;  // 0: no field matches
};

std::string Repeated(const std::string& bytes, int count) {
  std::string repeated;
  for (int i = 0; i < count; ++i) repeated += bytes;
  return repeated;
}

TEST_P(AnsiCodePageTest, MatchesNamesAfterConversion) {
  // Names as byte strings in the code pages concerned; field n holds the value n. The
  // last two are longer than the inline buffer once converted, not before.
  const std::string utf8Long = Repeated("\xE3\x81\x82", 30);
  const std::string cp932Long = Repeated("\x82\xA0", 40);
  StructureType names({{4, "caf\xE9", 20},                   // 1: Latin-1 café
                       {4, "??", 24},                        // 2: two default characters
                       {4, "\xE3\x81\x82\xE3\x81\x84", 28},  // 3: UTF-8 hiragana a, i
                       {4, "\x82\xA0\x82\xA2", 32},          // 4: cp932 hiragana a, i
                       {4, "cafe", 36},                      // 5: a best fit of café
                       {4, "\xE3\x81\x82", 40},              // 6: UTF-8 hiragana a
                       {4, utf8Long.c_str(), 44},            // 7: UTF-8, 30 times a
                       {4, cp932Long.c_str(), 48}});         // 8: cp932, 40 times a
  corvid.SetStructureDescriptor(kNamesType, names.descriptor());
  MessageData data(kNamesType, 52);
  for (int32_t i = 1; i <= 8; ++i) data.Put<int32_t>(static_cast<uint32_t>(16 + 4 * i), i);
  const AnsiCase cases[] = {
      {1252, ZEL_WIDE("caf\xE9"), 1},
      {1252, ZEL_WIDE("\x3042\x3044"), 2},
      {65001, ZEL_WIDE("caf\xE9"), 0},
      {65001, ZEL_WIDE("\x3042\x3044"), 3},  // 6 bytes from 2 characters
      {65001, ZEL_WIDE("\x3042"), 6},
      {65001, Text16(30, 0x3042), 7},
      {932, ZEL_WIDE("\x3042\x3044"), 4},  // 4 bytes from 2 characters
      {932, ZEL_WIDE("caf\xE9"), 5},
      {932, Text16(40, 0x3042), 8},
  };
  for (const AnsiCase& c : cases) {
    if (c.codePage != GetParam()) continue;
    SCOPED_TRACE(testsupport::Ascii(c.path.data(), static_cast<uint32_t>(c.path.size())));
    ExpectRead(data, c.path, c.field == 0 ? result::kUnspecifiedError : result::kNoError,
               c.field == 0 ? Unchanged() : Int32(c.field));
  }
}

INSTANTIATE_TEST_SUITE_P(CodePages, AnsiCodePageTest, ::testing::Values(1252u, 65001u, 932u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                           return "Cp" + std::to_string(info.param);
                         });

#if !defined(_WIN32)

struct HeapCase {
  Text16 path;
  uint64_t allocations;
  int64_t blocksKept;  // held by the stored value
};

// A short path allocates only the value it stores; a long segment its converted name,
// which is gone when the call returns.
TEST_F(FieldAccessTest, AllocatesOnlyTheStoredValueForShortSegments) {
  const HeapCase cases[] = {
      {Wide("Header.Inner.deep"), 0, 0},
      {Wide("Header.0x43:1.deep"), 0, 0},
      {Wide("text"), 0, 0},  // three characters fit the string's inline buffer
      {Wide("longtext"), 1, 1},
      {Wide("raw"), 1, 1},
      {Wide("seq0"), 0, 0},
      {Wide(kLongName), 1, 0},
      {Wide(std::string(63, 'y') + ".x"), 0, 0},
      {Wide(std::string(64, 'y') + ".x"), 1, 0},
  };
  for (const HeapCase& c : cases) {
    SCOPED_TRACE(
        testsupport::Ascii(c.path.data(), static_cast<uint32_t>(c.path.size())).substr(0, 40));
    OwnedVariant owned;
    const int64_t blocksBefore = zel::platform::testing::OutstandingHeapBlocks();
    const uint64_t before = zel::platform::testing::HeapAllocationCount();
    Read(message, c.path, owned.variant);
    EXPECT_EQ(c.allocations, zel::platform::testing::HeapAllocationCount() - before);
    EXPECT_EQ(blocksBefore + c.blocksKept, zel::platform::testing::OutstandingHeapBlocks());
  }
}

struct OutOfMemoryCase {
  const char* name;
  Text16 path;
  uint64_t failingAllocation;
  bool wideOnEntry;
  zel::ResultCode result;
};

// Out of memory ends the call with the mapped result and the Variant as it was: a text
// that cannot be built is a bad cast; the byte copy, a long segment's name and a string
// growing in place are out of memory.
TEST_F(FieldAccessTest, MapsAllocationFailuresAndLeavesTheVariantAlone) {
  const OutOfMemoryCase cases[] = {
      {"byte copy", Wide("raw"), 1, false, result::kOutOfMemory},
      {"sequence copy", Wide("seq"), 1, false, result::kOutOfMemory},
      {"text", Wide("longtext"), 1, false, result::kUnknownException},
      {"long segment", Wide(kLongName), 1, false, result::kOutOfMemory},
      {"text grown in place", Wide("longtext"), 2, true, result::kOutOfMemory},
  };
  for (const OutOfMemoryCase& c : cases) {
    SCOPED_TRACE(c.name);
    OwnedVariant owned;
    if (c.wideOnEntry) {
      hdcorvid::SetWideString(owned.variant, zel::wstring_t(ZEL_WIDE("ab")));
    } else {
      SetSentinel(owned.variant);
    }
    Variant before;
    memcpy(&before, &owned.variant, sizeof before);
    zel::platform::testing::FailHeapAllocation(c.failingAllocation);
    EXPECT_EQ(c.result, Read(message, c.path, owned.variant));
    zel::platform::testing::FailHeapAllocation(0);
    EXPECT_EQ(0, memcmp(&owned.variant, &before, sizeof before));
  }
}

struct ConversionFailureCase {
  const char* name;
  const char* path;
  uint64_t failingConversion;  // the n-th WideToAnsi of the call fails; two per named segment
  zel::ResultCode result;
  Expected expected;
};

// A segment whose ANSI conversion fails matches by id form only, never as the empty name
// (the message's empty-named fields hold 77 and, in Header, a nested structure).
TEST_F(FieldAccessTest, ASegmentThatCannotBeConvertedMatchesByIdFormOnly) {
  const ConversionFailureCase cases[] = {
      {"sizing fails", "u8", 1, result::kUnspecifiedError, Unchanged()},
      {"conversion into the buffer fails", "u8", 2, result::kUnspecifiedError, Unchanged()},
      {"an id form still matches", "0x4:3", 1, result::kNoError, Int32(4242)},
      {"a segment before the last names nothing", "Header.flags.deep", 3, result::kNoError,
       Unchanged()},
  };
  for (const ConversionFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    zel::platform::testing::FailAnsiConversion(c.failingConversion);
    ExpectRead(message, Wide(c.path), c.result, c.expected);
    zel::platform::testing::FailAnsiConversion(0);
  }
}

#endif  // !_WIN32

}  // namespace
