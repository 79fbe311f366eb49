// A scenario written as text reads back as the same scenario: every statement the workbench
// takes, values at their widths' edges, and names and texts that must be quoted.
#include "scenario/scenario_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using scenarios::ParseScenario;
using scenarios::Scenario;
using scenarios::WriteScenario;

// The input leans on edge values and awkward text: the lowest int32 and int64, 0xffffffff, an
// empty text, names with blanks, and one text holding a zero, an unpaired surrogate, an escaped
// quote and a # that must not begin a comment. The first test repeats some counts and values from
// here as literals (two messages, two subscribers, one resolution), so a change here may need one
// there.
const char kEveryStatement[] =
    "struct Inner 0x42\n"
    "  field deep uint16\n"
    "  field \"with blank\" text\n"
    "struct Top 7\n"
    "  field a uint8\n"
    "  field b bytes\n"
    "  field c 3 seq\n"
    "  field e inline:3\n"
    "  field g text\n"
    "  field h 7\n"
    "  field n int32\n"
    "  field u uint32\n"
    "  field w int64\n"
    "  field z char16\n"
    "  field i Inner\n"
    "resolve \"Name one\" 3 0x99\n"
    "subscriber reader\n"
    "  subscribe 1 2 0x80000000 0xffffffff\n"
    "  read \"i.with blank\" -> 0x8000004b unchanged\n"
    "  read a -> Int32 -1\n"
    "  read-property 0x10\n"
    "  read-property \"Name one\" 3 -> ByteArray 0 bytes\n"
    "  result 0x80000001\n"
    "  browse\n"
    "subscriber other module\n"
    "  subscribe 1 3\n"
    "message 1 2 Top\n"
    "  set a 255\n"
    "  set b 00 ff 10\n"
    "  set e 01\n"
    "  set g \"a\\0b\\u00e9\\ud800\\\"#\"\n"
    "  set n -2147483648\n"
    "  set u 0xffffffff\n"
    "  set w -9223372036854775808\n"
    "  set z 0xd800\n"
    "  set i.deep 65535\n"
    "  set \"i.with blank\" \"\"\n"
    "  object \"node one\"\n"
    "  property 0x10 01 02\n"
    "  property 0x11\n"
    "  child c1\n"
    "  child \"c 2\" prepared\n"
    "  expect 0x80000001\n"
    "  idle reader\n"
    "message 0xffffffff 0\n";

// Written, read and written again: the same text; and read, the same scenario.
std::string RoundTrip(const std::string& text) {
  // The result is not compared with the input, because the writer has its own spelling: "message 1
  // 1" comes out as "message 0x1 0x1". Only from the first writing on must the text stay the same.
  const std::string written = WriteScenario(ParseScenario(text));
  EXPECT_EQ(WriteScenario(ParseScenario(written)), written);
  return written;
}

// Stable text alone would not reveal a statement lost in the first writing, since the second would
// lack it too. So the scenario parsed from the original text is compared, member by member, with
// the one parsed from the written text.
TEST(ScenarioWriter, EveryStatementReadsBackTheSame) {
  const Scenario original = ParseScenario(kEveryStatement);
  const Scenario again = ParseScenario(RoundTrip(kEveryStatement));
  // The sizes are asserted, not just expected: a mismatch ends the test before the loops index
  // past the shorter list.
  ASSERT_EQ(again.structures.size(), original.structures.size());
  for (size_t i = 0; i < original.structures.size(); ++i) {
    EXPECT_EQ(again.structures[i].name, original.structures[i].name);
    EXPECT_EQ(again.structures[i].typeId, original.structures[i].typeId);
    ASSERT_EQ(again.structures[i].fields.size(), original.structures[i].fields.size());
    for (size_t f = 0; f < original.structures[i].fields.size(); ++f) {
      const auto& a = again.structures[i].fields[f];
      const auto& b = original.structures[i].fields[f];
      EXPECT_EQ(a.name, b.name);
      EXPECT_EQ(a.kind, b.kind);
      EXPECT_EQ(a.type, b.type);
      EXPECT_EQ(a.flags, b.flags);
      EXPECT_EQ(a.size, b.size);
      EXPECT_EQ(a.nested, b.nested);
    }
  }
  ASSERT_EQ(again.messages.size(), 2u);
  const auto& message = again.messages[0];
  const auto& before = original.messages[0];
  ASSERT_EQ(message.values.size(), before.values.size());
  // Number, bytes and text are compared for each value whatever its field's type, so content that
  // moves from one to another is noticed.
  for (size_t v = 0; v < before.values.size(); ++v) {
    EXPECT_EQ(message.values[v].fields, before.values[v].fields);
    EXPECT_EQ(message.values[v].number, before.values[v].number);
    EXPECT_EQ(message.values[v].bytes, before.values[v].bytes);
    EXPECT_EQ(message.values[v].text, before.values[v].text);
  }
  EXPECT_EQ(message.objectNode, before.objectNode);
  ASSERT_EQ(message.properties.size(), 2u);
  // "property 0x11" has no bytes after it and must come back as an empty property, not vanish.
  EXPECT_TRUE(message.properties[1].bytes.empty());
  ASSERT_EQ(message.children.size(), 2u);
  EXPECT_EQ(message.children[1].node, "c 2");
  EXPECT_TRUE(message.children[1].prepared);
  EXPECT_EQ(message.expectedResult, before.expectedResult);
  EXPECT_EQ(message.idle, before.idle);
  // The second message names no structure, and that absence has to survive as an empty optional.
  EXPECT_FALSE(again.messages[1].structure.has_value());
  EXPECT_EQ(again.messages[1].messageClass, 0xffffffffu);
  ASSERT_EQ(again.subscribers.size(), 2u);
  EXPECT_TRUE(again.subscribers[1].fromModule);
  ASSERT_EQ(again.subscribers[0].actions.size(), original.subscribers[0].actions.size());
  for (size_t a = 0; a < original.subscribers[0].actions.size(); ++a) {
    const auto& x = again.subscribers[0].actions[a];
    const auto& y = original.subscribers[0].actions[a];
    EXPECT_EQ(x.kind, y.kind);
    EXPECT_EQ(x.text, y.text);
    EXPECT_EQ(x.number, y.number);
    // An action without "->", such as "read-property 0x10", expects nothing. EXPECT_EQ does not
    // stop the test, so the next line checks both optionals before they are dereferenced.
    EXPECT_EQ(x.expected.has_value(), y.expected.has_value());
    if (x.expected && y.expected) {
      EXPECT_EQ(x.expected->result, y.expected->result);
      EXPECT_EQ(x.expected->variant, y.expected->variant);
    }
  }
  ASSERT_EQ(again.resolutions.size(), 1u);
  EXPECT_EQ(again.resolutions[0].propertyId, 0x99u);
}

// Comments pair with messages by index, and an empty one writes no line.
TEST(ScenarioWriter, CommentsStandAboveTheirMessagesAndMoveTheirLines) {
  const Scenario scenario = ParseScenario("message 1 1\nmessage 1 2\n");
  const std::string written = WriteScenario(scenario, {"", "the second"});
  EXPECT_EQ(written, "message 0x1 0x1\n# the second\nmessage 0x1 0x2\n");
  EXPECT_EQ(ParseScenario(written).messages[1].line, 3);
}

TEST(ScenarioWriter, TheFilesOfTheRepositoryReadBack) {
  for (const char* name : {"scenario/builtin/showcase.txt", "scenario/builtin/deliveries.txt",
                           "examples/scenarios/objects.txt", "examples/scenarios/readings.txt"}) {
    // Failures are raised inside RoundTrip, which doesn't know the file; the trace adds its name
    // to them.
    SCOPED_TRACE(name);
    // The source folder's path is UTF-8; a narrow path would be read in the ANSI code page.
    std::ifstream file(std::filesystem::u8path(std::string(HDCORVID_SOURCE_DIR) + "/" + name),
                       std::ios::binary);
    ASSERT_TRUE(file) << "cannot open it";
    std::stringstream text;
    text << file.rdbuf();
    // The returned text is not needed, as the check is RoundTrip's own expectation that a second
    // writing changes nothing.
    RoundTrip(text.str());
  }
}

}  // namespace

namespace {

// A recording's version line and its placed fields survive the writer.
TEST(ScenarioWriter, RecordingKeepsItsVersionAndOffsets) {
  const std::string written = RoundTrip(
      "recording 1\nstruct R 0x100\n  field a int32 at 0x20\n  field b uint8\n"
      "message 1 1 R\n  set a 7\n");
  // Searching backwards from position 0 can match only at the very start, so this demands that the
  // version be the first line.
  EXPECT_EQ(written.rfind("recording 1\n", 0), 0u) << written;
  const Scenario again = ParseScenario(written);
  EXPECT_EQ(again.recordingVersion, 1u);
  ASSERT_EQ(again.structures[0].fields.size(), 2u);
  EXPECT_EQ(again.structures[0].fields[0].offset, 0x20u);
  // Field b was given no "at", so it must read back without an offset instead of gaining a
  // computed one.
  EXPECT_FALSE(again.structures[0].fields[1].offset.has_value());
}

}  // namespace
