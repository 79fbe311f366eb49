// The demo's scenario format: what a text turns into, and the line and reason of each
// kind of error.
#include "scenario/scenario.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using scenarios::Action;
using scenarios::FieldKind;
using scenarios::ParseScenario;
using scenarios::Scenario;
using scenarios::ScenarioError;
using scenarios::Text16;

Text16 Units(std::initializer_list<unsigned> units) {
  Text16 text;
  for (unsigned unit : units) text.push_back(static_cast<zel::char16>(unit));
  return text;
}

const char kStructures[] =
    "struct Inner 0x42\n"
    "  field deep uint16\n"
    "struct Top 7\n"
    "  field a uint8\n"
    "  field b bytes\n"
    "  field c 2 seq\n"
    "  field d 3 seq\n"
    "  field e inline:3\n"
    "  field f 48:0\n"
    "  field g 0x38\n"
    "  field h 7\n"
    "  field \"\" int32\n"
    "  field i Inner\n"
    "  field j 66\n";

TEST(ScenarioFormat, FieldTypesByNameAndCode) {
  const Scenario scenario = ParseScenario(kStructures);
  ASSERT_EQ(scenario.structures.size(), 2u);
  struct Expected {
    const char* name;
    FieldKind kind;
    uint32_t type, flags, size;
  };
  const Expected expected[] = {
      {"a", FieldKind::kUInt8, 2, 0, 0},    {"b", FieldKind::kBytes, 2, 0x20, 0},
      {"c", FieldKind::kBytes, 2, 0x20, 0}, {"d", FieldKind::kUInt16, 3, 0x20, 0},
      {"e", FieldKind::kInline, 48, 0, 3},  {"f", FieldKind::kInline, 48, 0, 0},
      {"g", FieldKind::kText, 56, 0, 0},    {"h", FieldKind::kOpaque, 7, 0, 0},
      {"", FieldKind::kInt32, 4, 0, 0},     {"i", FieldKind::kNested, 0x42, 0, 0},
      {"j", FieldKind::kNested, 0x42, 0, 0}};
  const std::vector<scenarios::FieldDef>& fields = scenario.structures[1].fields;
  ASSERT_EQ(fields.size(), std::size(expected));
  for (size_t i = 0; i < fields.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(fields[i].name, expected[i].name);
    EXPECT_EQ(fields[i].kind, expected[i].kind);
    EXPECT_EQ(fields[i].type, expected[i].type);
    EXPECT_EQ(fields[i].flags, expected[i].flags);
    EXPECT_EQ(fields[i].size, expected[i].size);
  }
  EXPECT_EQ(fields[9].nested, 0u);
}

TEST(ScenarioFormat, MessageValuesAndSubscriberActions) {
  const Scenario scenario = ParseScenario(std::string(kStructures) +
                                          "message 1 0x10 Top   # a comment\r\n"
                                          "  set a -1\n"
                                          "  set b 0A ff\n"
                                          "  set e 01\n"
                                          "  set g \"x\\0\\u00e9\xc3\xa9\xf0\x9f\x98\x80\\\"\"\n"
                                          "  set i.deep 65535\n"
                                          "  set \"\" -2147483648\n"
                                          "  object node\n"
                                          "  property 9 de ad\n"
                                          "  child a/b prepared\n"
                                          "  expect 0xffffffff\n"
                                          "resolve \"Sen der\" 1 2\n"
                                          "subscriber s\n"
                                          "  subscribe 1 16 2 3\n"
                                          "  read i.0x3:1 -> 0x8000004b unchanged # kept\n"
                                          "  read-property 5\n"
                                          "  read-property Sender 4 -> ByteArray 0 bytes\n"
                                          "  result -3\n"
                                          "  browse\n");
  ASSERT_EQ(scenario.messages.size(), 1u);
  const scenarios::MessageDef& message = scenario.messages[0];
  EXPECT_EQ(message.line, 15);
  EXPECT_EQ(message.messageId, 16u);
  ASSERT_EQ(message.values.size(), 6u);
  EXPECT_EQ(message.values[0].number, -1);
  EXPECT_EQ(message.values[1].bytes, (std::vector<uint8_t>{0x0a, 0xff}));
  EXPECT_EQ(message.values[3].text, Units({'x', 0, 0xe9, 0xe9, 0xd83d, 0xde00, '"'}));
  EXPECT_EQ(message.values[4].fields, (std::vector<size_t>{9, 0}));
  EXPECT_EQ(message.values[5].number, INT32_MIN);
  EXPECT_EQ(*message.objectNode, "node");
  EXPECT_EQ(message.children[0].node, "a/b");
  EXPECT_TRUE(message.children[0].prepared);
  EXPECT_EQ(*message.expectedResult, -1);
  EXPECT_EQ(scenario.resolutions[0].name, Units({'S', 'e', 'n', ' ', 'd', 'e', 'r'}));

  ASSERT_EQ(scenario.subscribers.size(), 1u);
  const scenarios::SubscriberDef& subscriber = scenario.subscribers[0];
  ASSERT_EQ(subscriber.keys.size(), 2u);
  EXPECT_EQ(subscriber.keys[1].messageClass, 2u);
  const std::vector<Action>& actions = subscriber.actions;
  ASSERT_EQ(actions.size(), 5u);
  EXPECT_EQ(actions[0].kind, Action::kReadField);
  EXPECT_EQ(actions[0].text, Units({'i', '.', '0', 'x', '3', ':', '1'}));
  EXPECT_EQ(actions[0].expected->result, static_cast<int32_t>(0x8000004bu));
  EXPECT_EQ(actions[0].expected->variant, "unchanged # kept");
  EXPECT_EQ(actions[1].kind, Action::kReadPropertyById);
  EXPECT_FALSE(actions[1].expected.has_value());
  EXPECT_EQ(actions[2].kind, Action::kReadPropertyByName);
  EXPECT_EQ(actions[2].number, 4u);
  EXPECT_EQ(actions[2].expected->result, 0);
  EXPECT_EQ(actions[2].expected->variant, "ByteArray 0 bytes");
  EXPECT_EQ(actions[3].number, 0xfffffffdu);
  EXPECT_EQ(actions[4].kind, Action::kBrowse);
}

TEST(ScenarioFormat, ErrorsNameTheirLine) {
  struct Case {
    std::string text;
    int line;
    const char* reason;
  };
  const std::string s = "struct S 0x100\n  field x int32\n";  // lines 1 and 2
  const std::string m = s + "message 1 1 S\n";                // line 3
  const Case cases[] = {
      {"\n\nbogus 1\n", 3, "unknown keyword bogus"},
      {"field x int32\n", 1, "field belongs under a struct line"},
      {"struct S 1\n  set x 1\n", 2, "set belongs under a message line"},
      {"struct S 1 2\n", 1, "expected: struct NAME TYPE-ID"},
      {"struct S -1\n", 1, "a structure's type id must be a number"},
      {"struct int32 1\n", 1, "cannot be named like a type"},
      {"struct S 1\nstruct T 1\n", 2, "share a type id"},
      {"struct S 1\n  field x int33\n", 2, "unknown type int33"},
      {"struct S 1\n  field x int32\n  field x uint8\n", 3, "defined twice"},
      {"struct S 1\n  field a.b int32\n", 2, "cannot hold a '.'"},
      {"struct S 1\n  field x 48\n", 2, "type 48 needs its size"},
      {"struct S 1\n  field x int32:4\n", 2, "only inline fields"},
      {"struct S 1\n  field x inline:70000\n", 2, "at most 65536"},
      {"struct S 1\n  field x int32 sq\n", 2, "only seq may follow"},
      {"struct S 1\n  field x S\n", 2, "unknown type S"},
      {"struct N 65\nstruct S 1\n  field x N\n", 3, "must be 66 or more"},
      {"struct S 1\n  field x 0x99\n", 2, "no structure above has the type id 153"},
      {"struct S 1\n  field \"caf\xc3\xa9\" int32\n", 2, "must be printable ASCII"},
      {"message 1 1 T\n", 1, "no structure named T"},
      {"message 1 0x100000000\n", 1, "a message id must be a number from 0 to 0xffffffff"},
      {"message 1 1\n  set x 1\n", 2, "set needs a message with a structure type"},
      {m + "  set y 1\n", 4, "structure S has no field \"y\""},
      {m + "  set x.y 1\n", 4, "x is not a nested structure"},
      {m + "  set x 1\n  set x 2\n", 5, "x is set twice"},
      {m + "  set x 0x100000000\n", 4, "must be a 32-bit number"},
      {m + "  set x -2147483649\n", 4, "must be a 32-bit number"},
      {m + "  set x 12a\n", 4, "must be a 32-bit number"},
      {m + "  set x\n", 4, "expected: set PATH NUMBER"},
      {"struct S 1\n  field t text\nmessage 1 1 S\n  set t abc\n", 4, "a quoted string"},
      {"struct S 1\n  field b inline:1\nmessage 1 1 S\n  set b 01 02\n", 4, "holds 1 bytes"},
      {"struct S 1\n  field b bytes\nmessage 1 1 S\n  set b 1 2\n", 4, "two hexadecimal digits"},
      {"struct S 1\n  field o 7\nmessage 1 1 S\n  set o 1\n", 4, "type 7 takes no value"},
      {"message 1 1\n  property 1 00\n", 2, "needs an object line above"},
      {"message 1 1\n  object a\n  object b\n", 3, "a message has one object"},
      {"message 1 1\n  object a\n  child b ready\n", 3, "only prepared may follow"},
      {"message 1 1\n  expect 1\n  expect 2\n", 3, "a message has one expect line"},
      {"subscriber s\n  subscribe 1\n", 2, "expected: subscribe CLASS ID..."},
      {"subscriber s\n  subscribe 1 1 1 1\n", 2, "is subscribed twice"},
      {"subscriber s\n  subscribe 1 1\nsubscriber s\n", 3, "appears twice"},
      {"subscriber s\n  read a b\n", 2, "expected: read PATH"},
      {"subscriber s\n  result 1 ->\n", 2, "follows only read and read-property"},
      {"subscriber s\n  read a -> 0x8000004b\n", 2, "the expected Variant is missing"},
      {"subscriber s\n  read a -> 0xZZ x\n", 2, "the expected result is not a code"},
      {"subscriber s\n  browse now\n", 2, "expected: browse"},
      {"\nsubscriber s\n  read a\n", 2, "subscriber s has no subscribe line"},
      {"resolve \"a 1 2\n", 1, "not closed on its line"},
      {"resolve \"a\"b 1 2\n", 1, "followed by a blank"},
      {"resolve a\"b 1 2\n", 1, "a quote inside a word"},
      {"resolve \"\\q\" 1 2\n", 1, "unknown escape"},
      {"resolve \"\\u12\" 1 2\n", 1, "unknown escape"},
      {"resolve \"\xc3\" 1 2\n", 1, "not valid UTF-8"},
      {"resolve \xc0\xaf 1 2\n", 1, "not valid UTF-8"},
      {"resolve \"\xed\xa0\x80\" 1 2\n", 1, "not valid UTF-8"},
      {"\n\x01\n", 2, "a control character"},
      {"\"struct\" S 1\n", 1, "a line begins with a keyword"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ParseScenario(c.text);
      ADD_FAILURE() << "no error";
    } catch (const ScenarioError& error) {
      EXPECT_EQ(error.line(), c.line);
      EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
    }
  }
}

TEST(ScenarioFormat, NulByteNamesItsLine) {
  try {
    const char text[] = "struct S 1\n\n  field x\0 int32\n";
    ParseScenario(std::string(text, sizeof text - 1));
    ADD_FAILURE() << "no error";
  } catch (const ScenarioError& error) {
    EXPECT_EQ(error.line(), 3);
  }
}

}  // namespace
