// The scenario format: what a text turns into, and the line and reason of each
// kind of error.
#include "scenario/scenario.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using scenarios::Action;
using scenarios::FieldKind;
using scenarios::HostService;
using scenarios::ParseScenario;
using scenarios::Scenario;
using scenarios::ScenarioError;
using scenarios::Step;
using scenarios::Text16;

// Builds an expected text from code unit values, so NULs and single surrogates can be written out
// and do not depend on how the compiler reads a literal.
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
  // ASSERT, because the second structure is indexed below.
  ASSERT_EQ(scenario.structures.size(), 2u);
  struct Expected {
    const char* name;
    FieldKind kind;
    uint32_t type, flags, size;
  };
  // The same type can be written in several ways: bytes and 2 seq both give type 2 with flag 0x20,
  // 0x38 is 56, a text, and both Inner and 66, which is 0x42, give the nested structure. With 3
  // seq the kind stays kUInt16 and only the flag marks the sequence. Type 7 stands for no known
  // type and becomes opaque. An inline size of 0 and an empty name are both accepted.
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
    // Names the field in a failure message, since the checks below are the same for each row.
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(fields[i].name, expected[i].name);
    EXPECT_EQ(fields[i].kind, expected[i].kind);
    EXPECT_EQ(fields[i].type, expected[i].type);
    EXPECT_EQ(fields[i].flags, expected[i].flags);
    EXPECT_EQ(fields[i].size, expected[i].size);
  }
  // Field 9 is i. Its nested value is an index into scenario.structures, where Inner is 0, and not
  // a type id.
  EXPECT_EQ(fields[9].nested, 0u);
}

TEST(ScenarioFormat, MessageValuesAndSubscriberActions) {
  // The message line ends in a comment and \r\n, and neither may become part of the structure's
  // name. Doubled backslashes reach the parser as escapes of the scenario language, while \xc3 and
  // its like arrive as raw UTF-8 bytes.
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
  // The first line after the 14 of kStructures.
  EXPECT_EQ(message.line, 15);
  EXPECT_EQ(message.messageId, 16u);
  ASSERT_EQ(message.values.size(), 6u);
  // Field a is a uint8, but the number is kept as it was written and not cut to 255.
  EXPECT_EQ(message.values[0].number, -1);
  EXPECT_EQ(message.values[1].bytes, (std::vector<uint8_t>{0x0a, 0xff}));
  EXPECT_EQ(message.values[3].text, Units({'x', 0, 0xe9, 0xe9, 0xd83d, 0xde00, '"'}));
  // A path is stored as field indexes, one for each level: i is field 9 of Top, and deep is field
  // 0 of Inner.
  EXPECT_EQ(message.values[4].fields, (std::vector<size_t>{9, 0}));
  // The smallest 32-bit number is accepted, and an empty quoted name finds the field that has no
  // name.
  EXPECT_EQ(message.values[5].number, INT32_MIN);
  EXPECT_EQ(*message.objectNode, "node");
  EXPECT_EQ(message.children[0].node, "a/b");
  EXPECT_TRUE(message.children[0].prepared);
  // Result codes may be written unsigned; 0xffffffff is the same 32 bits as -1.
  EXPECT_EQ(*message.expectedResult, -1);
  EXPECT_EQ(scenario.resolutions[0].name, Units({'S', 'e', 'n', ' ', 'd', 'e', 'r'}));

  ASSERT_EQ(scenario.subscribers.size(), 1u);
  const scenarios::SubscriberDef& subscriber = scenario.subscribers[0];
  // The numbers 1 16 2 3 are read in pairs of class and id, giving (1, 16) and (2, 3).
  ASSERT_EQ(subscriber.keys.size(), 2u);
  EXPECT_EQ(subscriber.keys[1].messageClass, 2u);
  const std::vector<Action>& actions = subscriber.actions;
  // One for each line below subscribe, in the order written; subscribe itself adds keys and no
  // action.
  ASSERT_EQ(actions.size(), 5u);
  EXPECT_EQ(actions[0].kind, Action::kReadField);
  // A read path is kept as text and not resolved against a structure, since the subscriber hands
  // it on when it runs.
  EXPECT_EQ(actions[0].text, Units({'i', '.', '0', 'x', '3', ':', '1'}));
  EXPECT_EQ(actions[0].expected->result, static_cast<int32_t>(0x8000004bu));
  // After the code, the rest of the line is the expected description, even a # that would start a
  // comment elsewhere.
  EXPECT_EQ(actions[0].expected->variant, "unchanged # kept");
  // A number alone selects a property by id; a name followed by a number selects it by name, with
  // that number kept in number.
  EXPECT_EQ(actions[1].kind, Action::kReadPropertyById);
  EXPECT_FALSE(actions[1].expected.has_value());
  EXPECT_EQ(actions[2].kind, Action::kReadPropertyByName);
  EXPECT_EQ(actions[2].number, 4u);
  // No code is written after the arrow here, so success is expected and the whole rest is the
  // description.
  EXPECT_EQ(actions[2].expected->result, 0);
  EXPECT_EQ(actions[2].expected->variant, "ByteArray 0 bytes");
  // The result -3 is kept as an unsigned number, so the comparison is with 0x100000000 - 3.
  EXPECT_EQ(actions[3].number, 0xfffffffdu);
  EXPECT_EQ(actions[4].kind, Action::kBrowse);
}

TEST(ScenarioFormat, RunBlockSteps) {
  const Scenario scenario = ParseScenario(
      "subscriber a\n"                                // 1
      "  subscribe 1 1\n"                             // 2
      "subscriber b\n"                                // 3
      "  subscribe 2 1\n"                             // 4
      "run   # the steps\n"                           // 5
      "  without root-provider\n"                     // 6
      "  fail lookup tracer 3 0x8000004c\n"           // 7
      "  fail allocation 2\n"                         // 8
      "  fail corvid AddMessageHandler 1 -1\n"        // 9
      "  factory\n"                                   // 10
      "  can-unload -> 1   # the factory is alive\n"  // 11
      "  create\n"                                    // 12
      "  release factory\n"                           // 13
      "  can-unload\n"                                // 14
      "  secondary-method\n"                          // 15
      "  subscribe a\n"                               // 16
      "  subscribe b 5 6 7 8 -> 0x8000004b\n"         // 17
      "  unsubscribe b\n"                             // 18
      "  references\n"                                // 19
      "  release plugin\n"                            // 20
      "  factory\n");                                 // 21
  ASSERT_TRUE(scenario.runLine.has_value());
  // The line of run itself, not that of its first step.
  EXPECT_EQ(*scenario.runLine, 5);
  struct Expected {
    Step::Kind kind;
    int line;
    std::optional<int32_t> expected;
  };
  const Expected expected[] = {
      {Step::kWithout, 6, std::nullopt},        {Step::kFailLookup, 7, std::nullopt},
      {Step::kFailAllocation, 8, std::nullopt}, {Step::kFailCorvid, 9, std::nullopt},
      {Step::kFactory, 10, std::nullopt},       {Step::kCanUnload, 11, 1},
      {Step::kCreate, 12, std::nullopt},        {Step::kReleaseFactory, 13, std::nullopt},
      {Step::kCanUnload, 14, std::nullopt},     {Step::kSecondaryMethod, 15, std::nullopt},
      {Step::kSubscribe, 16, std::nullopt},     {Step::kSubscribe, 17, int32_t(0x8000004bu)},
      {Step::kUnsubscribe, 18, std::nullopt},   {Step::kReferences, 19, std::nullopt},
      {Step::kReleasePlugin, 20, std::nullopt}, {Step::kFactory, 21, std::nullopt}};
  const std::vector<Step>& steps = scenario.steps;
  // Stops here on a wrong count, so that neither the loop nor the indexes below go past the end.
  ASSERT_EQ(steps.size(), std::size(expected));
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(expected[i].line);
    EXPECT_EQ(steps[i].kind, expected[i].kind);
    EXPECT_EQ(steps[i].line, expected[i].line);
    EXPECT_EQ(steps[i].expected, expected[i].expected);
  }
  EXPECT_EQ(steps[0].service, HostService::kRootProvider);
  EXPECT_EQ(steps[1].service, HostService::kTracer);
  // The failing call is counted from 1, so 3 lets two lookups of the tracer through first.
  EXPECT_EQ(steps[1].nth, 3u);
  EXPECT_EQ(steps[1].result, static_cast<int32_t>(0x8000004cu));
  EXPECT_EQ(steps[2].nth, 2u);
  EXPECT_EQ(steps[3].operation, "AddMessageHandler");
  EXPECT_EQ(steps[3].nth, 1u);
  EXPECT_EQ(steps[3].result, -1);
  // Subscribers are stored as an index in the order of their definition: a is 0 and b is 1.
  EXPECT_EQ(steps[10].subscriber, 0u);
  EXPECT_TRUE(steps[10].keys.empty());  // a's own keys
  EXPECT_EQ(steps[11].subscriber, 1u);
  // The step names its own pairs, (5, 6) and (7, 8), in place of the key (2, 1) from b's block.
  ASSERT_EQ(steps[11].keys.size(), 2u);
  EXPECT_EQ(steps[11].keys[1].messageClass, 7u);
  EXPECT_EQ(steps[11].keys[1].messageId, 8u);
  EXPECT_EQ(steps[12].subscriber, 1u);
}

TEST(ScenarioFormat, ExpectedCreationFailureAndIdleSubscribers) {
  // The arrow after create is for a creation that should fail. The code is written unsigned and
  // compared as a negative 32-bit number.
  const Scenario failing = ParseScenario("run\n  without allocator\n  create -> 0x80000001\n");
  ASSERT_EQ(failing.steps.size(), 2u);
  EXPECT_EQ(failing.steps[0].service, HostService::kAllocator);
  EXPECT_EQ(failing.steps[1].expected, static_cast<int32_t>(0x80000001u));
  // Without a run block there is no run line, which is how a scenario of messages is told from one
  // of steps.
  EXPECT_FALSE(ParseScenario("message 1 1\n").runLine.has_value());

  const Scenario idle = ParseScenario(
      "subscriber a\n  subscribe 1 1\nsubscriber b\n  subscribe 1 1\n"
      "message 1 1\n  idle b\n  idle a\nmessage 1 1\n");
  ASSERT_EQ(idle.messages.size(), 2u);
  // Kept in the order of the idle lines, not of the definitions: b is 1 and comes first. The
  // second message shows that idleness does not carry over.
  EXPECT_EQ(idle.messages[0].idle, (std::vector<size_t>{1, 0}));
  EXPECT_TRUE(idle.messages[1].idle.empty());
}

// A text that does not parse: the line it stops at and a part of the reason.
struct ErrorCase {
  // A std::string, so that a case can be joined from a shared beginning and its own lines.
  std::string text;
  // Counted from 1, with blank and comment lines included.
  int line;
  const char* reason;
};

// Taking the array by reference lets the compiler deduce its length, so a case added to a table is
// run without a count to keep up.
template <size_t count>
void ExpectErrors(const ErrorCase (&cases)[count]) {
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ParseScenario(c.text);
      // Reached only when the text parsed. The failure is not fatal, so the cases after it still
      // run.
      ADD_FAILURE() << "no error";
    } catch (const ScenarioError& error) {
      EXPECT_EQ(error.line(), c.line);
      // A part of the message is enough, so wording around it may change without touching the
      // table.
      EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
    }
  }
}

TEST(ScenarioFormat, ErrorsNameTheirLine) {
  const std::string s = "struct S 0x100\n  field x int32\n";  // lines 1 and 2
  const std::string m = s + "message 1 1 S\n";                // line 3
  const std::string r = "subscriber a\n  subscribe 1 1\n";    // lines 1 and 2
  const ErrorCase cases[] = {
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
      // Idle subscribers and the run block.
      {"message 1 1\n  idle a\n", 2, "no subscriber named a is defined above"},
      {r + "message 1 1\n  idle a\n  idle a\n", 5, "a is idle twice"},
      {r + "message 1 1\n  idle a b\n", 4, "expected: idle NAME"},
      {"subscriber m module\n  subscribe 1 1\nmessage 1 1\n  idle m\n", 4,
       "comes from a subscriber module"},
      {"idle a\n", 1, "idle belongs under a message line"},
      {"create\n", 1, "create belongs under a run line"},
      {"subscribe 1 1\n", 1, "subscribe belongs under a subscriber or run line"},
      {"run now\n", 1, "expected: run"},
      {"run\n  create\nrun\n", 3, "a scenario has one run block"},
      {"message 1 1\nrun\n", 2, "messages or a run block, not both"},
      {"run\n  create\nmessage 1 1\n", 3, "messages or a run block, not both"},
      {"run\n", 1, "the run block has no steps"},
      {"run\n# nothing\nsubscriber s\n  subscribe 1 1\n", 1, "the run block has no steps"},
      {"subscriber s\nrun\n", 1, "subscriber s has no subscribe line"},
      {"run\n  without\n", 2, "expected: without SERVICE"},
      {"run\n  without heap\n", 2, "unknown service heap (allocator, tracer, root-provider)"},
      {"run\n  fail\n", 2, "expected: fail allocation NTH, fail lookup"},
      {"run\n  fail memory 1\n", 2, "expected: fail allocation NTH, fail lookup"},
      {"run\n  fail allocation\n", 2, "expected: fail allocation NTH"},
      {"run\n  fail allocation 0\n", 2, "1 for the next call"},
      {"run\n  fail allocation -1\n", 2, "the failing call's number must be a number"},
      {"run\n  fail lookup tracer 1\n", 2, "expected: fail lookup SERVICE NTH RESULT"},
      {"run\n  fail lookup queue 1 0\n", 2, "unknown service queue"},
      {"run\n  fail lookup tracer 1 0x100000000\n", 2, "the result must be a 32-bit number"},
      {"run\n  fail corvid Finish_Creation 1 -1\n", 2, "named by letters only"},
      {"run\n  fail corvid \"Finish\" 1 -1\n", 2, "named by letters only"},
      {"run\n  fail corvid FinishCreation 1\n", 2, "expected: fail corvid OPERATION NTH"},
      {"run\n  factory\n  factory\n", 3, "the factory is held already"},
      {"run\n  release factory\n", 2, "release factory needs a factory step above"},
      {"run\n  factory\n  release factory\n  release factory\n", 4, "needs a factory step"},
      {"run\n  release\n", 2, "expected: release factory or release plugin"},
      {"run\n  release module\n", 2, "expected: release factory or release plugin"},
      {"run\n  create\n  create\n", 3, "a run block creates one plug-in"},
      {"run\n  create now\n", 2, "expected: create [-> RESULT]"},
      {"run\n  create -> 0\n", 2, "names the failure the creation gives"},
      {"run\n  create -> 1\n", 2, "names the failure the creation gives"},
      {"run\n  create ->\n", 2, "one result code is expected"},
      {"run\n  create -> 0x8000004b extra\n", 2, "one result code is expected"},
      {"run\n  create -> failure\n", 2, "the expected result must be a 32-bit number"},
      {"run\n  can-unload -> 0x1ffffffff\n", 2, "the expected result must be a 32-bit"},
      {"run\n  can-unload -> 0x\xff\n", 2, "not valid UTF-8"},
      {"run\n  can-unload 1\n", 2, "expected: can-unload [-> RESULT]"},
      {"run\n  secondary-method\n", 2, "secondary-method needs a create step above"},
      {"run\n  create -> 0x8000004b\n  secondary-method\n", 3,
       "the creation above is expected to fail"},
      {"run\n  create\n  release plugin\n  secondary-method\n", 4, "released above"},
      {"run\n  create\n  release plugin\n  release plugin\n", 4, "released above"},
      {"run\n  create\n  secondary-method now\n", 3, "expected: secondary-method"},
      {r + "run\n  subscribe a\n", 4, "subscribe needs a create step above"},
      {r + "run\n  create\n  subscribe\n", 5, "expected: subscribe NAME [CLASS ID...]"},
      {r + "run\n  create\n  subscribe a 1\n", 5, "expected: subscribe NAME [CLASS ID...]"},
      {r + "run\n  create\n  subscribe b\n", 5, "no subscriber named b is defined above"},
      {r + "run\n  create\n  subscribe a 1 1 1 1\n", 5, "is subscribed twice"},
      {r + "run\n  create\n  subscribe a 1 x\n", 5, "a message id must be a number"},
      {r + "run\n  create\n  subscribe a -> x\n", 5, "the expected result must be"},
      {"subscriber m module\n  subscribe 1 1\nrun\n  create\n  subscribe m\n", 5,
       "comes from a subscriber module"},
      {r + "run\n  create\n  unsubscribe\n", 5, "expected: unsubscribe NAME"},
      {r + "run\n  create -> -1\n  unsubscribe a\n", 5, "expected to fail"},
      {r + "run\n  unsubscribe a\n", 4, "unsubscribe needs a create step above"},
      {"run\n  references all\n", 2, "expected: references"},
      {"run\n  references -> 1\n", 2, "\"->\" follows only read and read-property"},
      {"run\n  field x int32\n", 2, "field belongs under a struct line"},
  };
  // Each text is parsed on its own, so the order of the cases does not matter.
  ExpectErrors(cases);
}

// Module subscribers, "subscriber NAME module": their blocks hold only subscribe lines.
TEST(ScenarioFormat, ModuleSubscribersAreMarkedWithTheirLineAndKeys) {
  const Scenario scenario = ParseScenario(
      "subscriber local\n  subscribe 1 1\n  result 3\n"
      "\nsubscriber \"made by the module\" module\n  subscribe 1 1 2 7\n  subscribe 3 4\n");
  ASSERT_EQ(scenario.subscribers.size(), 2u);
  const scenarios::SubscriberDef& local = scenario.subscribers[0];
  EXPECT_FALSE(local.fromModule);
  EXPECT_EQ(local.line, 1);
  EXPECT_EQ(local.actions.size(), 1u);
  const scenarios::SubscriberDef& module = scenario.subscribers[1];
  EXPECT_TRUE(module.fromModule);
  EXPECT_EQ(module.name, "made by the module");
  EXPECT_EQ(module.line, 5);
  // Several subscribe lines add up: (1, 1) and (2, 7) from the first, then (3, 4) from the second.
  ASSERT_EQ(module.keys.size(), 3u);
  EXPECT_EQ(module.keys[1].messageClass, 2u);
  EXPECT_EQ(module.keys[1].messageId, 7u);
  EXPECT_EQ(module.keys[2].messageClass, 3u);
  EXPECT_TRUE(module.actions.empty());
  // Both are off unless the block says otherwise: the result may not vary and nothing may be
  // missed.
  EXPECT_FALSE(module.mayVary);
  EXPECT_TRUE(module.mayMiss.empty());
}

// What a module subscriber may miss and whether its result may vary, for the workbench.
TEST(ScenarioFormat, ModuleSubscribersDeclareMissesAndVariation) {
  // The two may-miss lines stand on either side of may-vary, so the list has to grow across lines
  // and not be replaced by the later one.
  const Scenario scenario = ParseScenario(
      "subscriber m module\n  subscribe 1 1\n  may-miss legacy.name \"Old name\"\n"
      "  may-vary\n  may-miss 0x4:9\n");
  const scenarios::SubscriberDef& module = scenario.subscribers[0];
  EXPECT_TRUE(module.mayVary);
  // In the order written. A bare word and a quoted name are stored alike, and a path such as 0x4:9
  // stays text.
  const std::vector<scenarios::Text16> missed = {ZEL_WIDE("legacy.name"), ZEL_WIDE("Old name"),
                                                 ZEL_WIDE("0x4:9")};
  EXPECT_EQ(module.mayMiss, missed);
}

TEST(ScenarioFormat, ModuleSubscriberErrorsNameTheirLine) {
  // The quoted "module" is refused, because only the bare word is the keyword. A name missed twice
  // is found across lines and whether or not it is quoted: a and "a" are the same. The two kinds
  // of subscriber exclude each other's lines: reads, results and browse belong to built-in ones,
  // may-miss and may-vary to module ones. The blank first line of the case without keys shows that
  // the error points at the subscriber's line, 2, and not at the end.
  const ErrorCase cases[] = {
      {"subscriber s modul\n  subscribe 1 1\n", 1, "only module may follow"},
      {"subscriber s \"module\"\n  subscribe 1 1\n", 1, "only module may follow"},
      {"subscriber s module extra\n", 1, "expected: subscriber NAME [module]"},
      {"subscriber s module\n  subscribe 1 1\n  read x\n", 3,
       "read under a module subscriber: its lines are subscribe, may-miss and may-vary lines "
       "only"},
      {"subscriber s\n  subscribe 1 1\n  may-vary\n", 3,
       "may-vary under a built-in subscriber: it belongs to a module subscriber"},
      {"subscriber s\n  subscribe 1 1\n  may-miss x\n", 3, "may-miss under a built-in"},
      {"subscriber s module\n  subscribe 1 1\n  may-vary\n  may-vary\n", 4,
       "may-vary appears twice"},
      {"subscriber s module\n  subscribe 1 1\n  may-vary now\n", 3, "expected: may-vary"},
      {"subscriber s module\n  subscribe 1 1\n  may-miss\n", 3,
       "expected: may-miss PATH-OR-NAME..."},
      {"subscriber s module\n  subscribe 1 1\n  may-miss a b\n  may-miss \"a\"\n", 4,
       "may-miss names \"a\" twice"},
      {"subscriber s module\n  may-miss x -> unchanged\n", 2, "\"->\" follows only read"},
      {"subscriber s module\n  browse\n", 2, "browse under a module subscriber"},
      {"subscriber s module\n  result 1\n", 2, "result under a module subscriber"},
      {"subscriber s module\n  read-property 1 -> 0x8000004c unchanged\n", 2,
       "read-property under a module subscriber"},
      {"\nsubscriber s module\n", 2, "subscriber s has no subscribe line"},
      {"subscriber s module\n  subscribe 1 1\nsubscriber s\n", 3, "appears twice"},
  };
  // The same check as for the general table: line number and a part of the reason.
  ExpectErrors(cases);
}

TEST(ScenarioFormat, NulByteNamesItsLine) {
  try {
    // The blank after \0 matters: a digit there would be read as part of the escape and change the
    // byte.
    const char text[] = "struct S 1\n\n  field x\0 int32\n";
    // The length is given because a string built from the pointer alone would end at the NUL and
    // the parser would not see it. One is taken off for the terminator that the compiler adds.
    ParseScenario(std::string(text, sizeof text - 1));
    ADD_FAILURE() << "no error";
  } catch (const ScenarioError& error) {
    // The blank second line counts, and the NUL on the third is reported there rather than taken
    // as the end of the text.
    EXPECT_EQ(error.line(), 3);
  }
}

}  // namespace

namespace {

// A recording's first line names its format; its fields lie where the host's descriptors put
// them, and fields without at follow the one before, also past a placed one.
TEST(ScenarioFormat, RecordingVersionAndPlacedFields) {
  // Field b is placed below a, at 0x18 after 0x20, so offsets need not rise from line to line. The
  // word seq after bytes is accepted, although bytes already means a sequence.
  const Scenario recording = ParseScenario(
      "recording 1\n"
      "struct R 0x100\n"
      "  field a int32 at 0x20\n"
      "  field b bytes seq at 0x18\n"
      "  field c uint8\n"
      "message 1 2 R\n"
      "  set a 5\n");
  EXPECT_EQ(recording.recordingVersion, 1u);
  const std::vector<scenarios::FieldDef>& fields = recording.structures[0].fields;
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0].offset, 0x20u);
  EXPECT_EQ(fields[1].offset, 0x18u);
  EXPECT_EQ(fields[1].kind, FieldKind::kBytes);
  // The parser leaves the offset empty when none is written, so a placed field can be told from
  // one that takes its position from the field before.
  EXPECT_FALSE(fields[2].offset.has_value());
  // A scenario without the recording line has no version at all, rather than version 0 or 1.
  EXPECT_FALSE(ParseScenario("struct S 1\n").recordingVersion.has_value());
}

TEST(ScenarioFormat, RecordingErrors) {
  // The space at the start of a structure that no field may be placed in: 16 bytes with 8-byte
  // pointers, so the last case tries offset 15, one byte too low.
  const unsigned header = 2 * sizeof(void*);
  // The recording line must come before any other statement, which also rules out a second one.
  // The order after a field's type is fixed, seq and then at. 0x100001 is 1048577, one more than
  // the largest offset allowed.
  const ErrorCase cases[] = {
      {"recording 2\n", 1, "recording format 2 is not read here (only 1)"},
      {"recording\n", 1, "expected: recording VERSION"},
      {"struct S 1\nrecording 1\n", 2, "recording must be the first statement"},
      {"recording 1\nrecording 1\n", 2, "recording must be the first statement"},
      {"struct S 1\n  field x int32 at\n", 2, "only seq may follow, then at OFFSET"},
      {"struct S 1\n  field x int32 at 16 seq\n", 2, "only seq may follow, then at OFFSET"},
      {"struct S 1\n  field x int32 at 0x100001\n", 2, "offset is at most 1048576"},
      {"struct S 1\n  field x int32 at " + std::to_string(header - 1) + "\n", 2,
       "bytes of the structure's table pointer and type id"},
  };
  ExpectErrors(cases);
}

}  // namespace
