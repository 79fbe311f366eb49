// The generated deliveries: each kind of variant made from the author's scenario, the same
// ones for the same seed, and a text that reads back with a line for each.
#include "workbench/generated_deliveries.h"

#include <gtest/gtest.h>

#include <limits.h>

#include <algorithm>
#include <string>

namespace {

using scenarios::FieldKind;
using scenarios::MessageDef;
using scenarios::ParseScenario;
using scenarios::Scenario;
using workbench::GenerateDeliveries;
using workbench::GeneratedMessage;
using workbench::GeneratedScenario;
using workbench::WriteGenerated;

// Parses one small scenario, generates 200 variants of it from seed 1234, and looks variants up by
// their description to compare them with the authored message. The expected indexes come from this
// text: in Top, count is field 0, payload 1, inner 2 and big 3, so inner.label is the path {2, 1}.
// Payload is given no value, and id 2 is subscribed to but not sent; tests below rely on both, so
// a change here shifts their numbers.
const char kAuthored[] =
    "struct Inner 0x42\n"
    "  field deep int32\n"
    "  field label text\n"
    "struct Top 0x43\n"
    "  field count int32\n"
    "  field payload bytes\n"
    "  field inner Inner\n"
    "  field big int64\n"
    "resolve Name 1 0x20\n"
    "subscriber reader module\n"
    "  subscribe 0x21 1 0x21 2\n"
    "subscriber checker\n"
    "  subscribe 0x21 1\n"
    "  read count -> Int32 7\n"
    "message 0x21 1 Top\n"
    "  set count 7\n"
    "  set inner.label \"x\"\n"
    "  set big 5\n"
    "  object root\n"
    "  property 0x10 01\n"
    "  child one\n"
    "  expect 7\n";

// Matches the whole description and returns the first hit, or null. The pointer leads into made,
// which must outlive it.
const GeneratedMessage* Find(const GeneratedScenario& made, const std::string& what) {
  for (const GeneratedMessage& generated : made.generated) {
    if (generated.what == what) return &generated;
  }
  return nullptr;
}

// A path lists field indexes from the message's structure inwards and must match in full: {2} does
// not find a value at {2, 1}. Null means that the message sets no such value, which differs from a
// value that is empty or 0.
const scenarios::FieldValue* ValueAt(const MessageDef& message, std::vector<size_t> fields) {
  for (const scenarios::FieldValue& value : message.values) {
    if (value.fields == fields) return &value;
  }
  return nullptr;
}

// GoogleTest builds a fresh fixture for each test, so each one parses and generates anew.
// authored_ has to stay declared before made_, whose initializer reads it.
class GeneratedDeliveriesTest : public ::testing::Test {
 protected:
  const Scenario authored_ = ParseScenario(kAuthored);
  const GeneratedScenario made_ = GenerateDeliveries(authored_, 1234, 200);

  // A missing description is recorded as a failure and the test goes on. The empty message
  // returned then is static, so the reference stays valid after the call.
  const MessageDef& Variant(const std::string& what) {
    const GeneratedMessage* generated = Find(made_, what);
    if (generated == nullptr) {
      ADD_FAILURE() << "no variant \"" << what << "\"";
      static const MessageDef none{};
      return none;
    }
    return generated->message;
  }
  // Looks the index up in the generated scenario, which holds the added structures too. The
  // message must have a structure, hence the ASSERT_TRUE before most uses.
  const scenarios::StructureDef& StructureOf(const MessageDef& message) {
    return made_.scenario.structures.at(message.structure.value());
  }
};

TEST_F(GeneratedDeliveriesTest, AFieldMissingAtEachLevelHasAStructureTypeOfItsOwn) {
  const MessageDef& top = Variant("field count missing");
  ASSERT_TRUE(top.structure);
  const auto& shorter = StructureOf(top);
  // Top's four fields less count leave payload, inner and big, which moves big from index 3 to 2.
  EXPECT_EQ(shorter.fields.size(), 3u);
  EXPECT_EQ(shorter.fields[0].name, "payload");
  EXPECT_NE(shorter.typeId, 0x43u);
  // The values after the field follow it down one place.
  ASSERT_NE(ValueAt(top, {2}), nullptr);
  EXPECT_EQ(ValueAt(top, {2})->number, 5);
  // Index 0 is now payload, which the author never set; a value found here would be the one of the
  // removed count.
  EXPECT_EQ(ValueAt(top, {0}), nullptr);

  const MessageDef& deep = Variant("field inner.label missing");
  ASSERT_TRUE(deep.structure);
  const auto& outer = StructureOf(deep);
  ASSERT_EQ(outer.fields.size(), 4u);
  // nested is an index into structures, while type holds the type id; the shortened inner
  // structure has to be reached through both.
  const auto& inner = made_.scenario.structures[outer.fields[2].nested];
  EXPECT_EQ(outer.fields[2].type, inner.typeId);
  EXPECT_GE(inner.typeId, 0x42u);
  ASSERT_EQ(inner.fields.size(), 1u);
  EXPECT_EQ(inner.fields[0].name, "deep");
  // The value "x" sat at {2, 1} and has to go together with its field.
  EXPECT_EQ(ValueAt(deep, {2, 1}), nullptr);

  const MessageDef& nested = Variant("field inner missing");
  EXPECT_EQ(StructureOf(nested).fields.size(), 3u);
  EXPECT_EQ(ValueAt(nested, {2, 1}), nullptr);
}

TEST_F(GeneratedDeliveriesTest, LeavesOfAnotherTypeAndAtTheirEdges) {
  const MessageDef& retyped = Variant("field count of another type: text");
  EXPECT_EQ(StructureOf(retyped).fields[0].kind, FieldKind::kText);
  // Retyping a leaf inside inner leaves the outer structure with its four fields.
  EXPECT_EQ(StructureOf(Variant("field inner.label of another type: int32")).fields.size(), 4u);

  // number is compared as a value, bytes and text as sizes. What a field's kind does not use is
  // expected to stay 0 or empty.
  struct Case {
    const char* what;
    std::vector<size_t> fields;
    int64_t number;
    size_t bytes, text;
  };
  const Case cases[] = {
      {"count = INT32_MIN (0x80000000)", {0}, INT32_MIN, 0, 0},
      {"count = -1 (0xffffffff)", {0}, -1, 0, 0},
      {"big = INT64_MIN", {3}, INT64_MIN, 0, 0},
      {"payload: 100000 bytes", {1}, 0, 100000, 0},
      {"payload: 0 bytes", {1}, 0, 0, 0},
      {"inner.label: 32768 characters", {2, 1}, 0, 0, 32768},
      {"inner.label: empty text", {2, 1}, 0, 0, 0},
      {"inner.label: text with embedded NULs", {2, 1}, 0, 0, 4},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    const MessageDef& message = Variant(test.what);
    // Only the value changes, so the variant keeps the authored structure index, which must mean
    // the same structure in both scenarios.
    EXPECT_EQ(message.structure, authored_.messages[0].structure);
    const scenarios::FieldValue* value = ValueAt(message, test.fields);
    // Separates a field set to nothing from one not set: "payload: 0 bytes" still needs an entry,
    // with size 0.
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->number, test.number);
    EXPECT_EQ(value->bytes.size(), test.bytes);
    EXPECT_EQ(value->text.size(), test.text);
  }
}

TEST_F(GeneratedDeliveriesTest, TheMessageItsObjectAndItsKeys) {
  EXPECT_FALSE(Variant("no message data").structure);
  EXPECT_FALSE(Variant("no message object").objectNode);
  EXPECT_TRUE(Variant("context properties missing").properties.empty());
  const MessageDef& empty = Variant("context properties empty");
  ASSERT_EQ(empty.properties.size(), 2u);  // its own and the one resolved to
  EXPECT_TRUE(empty.properties[0].bytes.empty());
  EXPECT_EQ(Variant("context properties of 65536 bytes each").properties[1].bytes.size(), 65536u);
  EXPECT_TRUE(Variant("a message object with no children").children.empty());
  EXPECT_EQ(Variant("a message object with 1000 children").children.size(), 1000u);

  // Descriptions give the class in decimal, so 0x21 reads as 33. The subscribers name ids 1 and 2
  // and the scenario sends only 1, which leaves 2 unsent and 3 without a subscriber.
  const MessageDef& unsent =
      Variant("(33, 2), subscribed to by reader, never sent by the scenario");
  EXPECT_EQ(unsent.messageId, 2u);
  // With no authored message of id 2 to copy from, the variant carries the structure of the one
  // that exists.
  EXPECT_EQ(unsent.structure, authored_.messages[0].structure);
  EXPECT_EQ(Variant("(33, 3), an id of a subscribed class nobody subscribed to").messageId, 3u);
}

// An authored result holds for the authored values only: 7 would be wrong for the variant whose
// count is -1.
TEST_F(GeneratedDeliveriesTest, TheAuthorsExpectationsAreLeftOut) {
  for (const GeneratedMessage& generated : made_.generated) {
    EXPECT_FALSE(generated.message.expectedResult) << generated.what;
  }
  // subscribers[1] is checker, and its first action is the read that expected Int32 7.
  EXPECT_FALSE(made_.scenario.subscribers[1].actions[0].expected);
}

TEST_F(GeneratedDeliveriesTest, TheCountAskedForAndTheSameBytesForTheSameSeed) {
  EXPECT_EQ(made_.generated.size(), 200u);
  const std::string text = WriteGenerated(authored_, made_);
  // Generates again from the start, so any draw that does not depend on the seed alone would show
  // up as different text.
  EXPECT_EQ(WriteGenerated(authored_, GenerateDeliveries(authored_, 1234, 200)), text);
  EXPECT_NE(WriteGenerated(authored_, GenerateDeliveries(authored_, 1235, 200)), text);
  // A smaller count must begin with the same variant as the larger one.
  const GeneratedScenario fewer = GenerateDeliveries(authored_, 1234, 5);
  ASSERT_EQ(fewer.generated.size(), 5u);
  EXPECT_EQ(fewer.generated[0].what, made_.generated[0].what);
  EXPECT_NE(made_.generated.back().what.find(", and "), std::string::npos);
}

TEST_F(GeneratedDeliveriesTest, TheTextReadsBackWithTheAuthorsMessagesFirst) {
  const Scenario read = ParseScenario(WriteGenerated(authored_, made_));
  // The one authored message comes first, so message i of the text pairs with generated[i - 1] in
  // the loop below.
  ASSERT_EQ(read.messages.size(), 1 + made_.generated.size());
  // The authored message keeps its expectation in the text, unlike the variants.
  EXPECT_EQ(read.messages[0].expectedResult, 7);
  EXPECT_EQ(read.structures.size(), made_.scenario.structures.size());
  for (size_t i = 1; i < read.messages.size(); ++i) {
    EXPECT_EQ(read.messages[i].values.size(), made_.generated[i - 1].message.values.size());
    // Strictly rising lines give every message a line number of its own.
    EXPECT_GT(read.messages[i].line, read.messages[i - 1].line);
  }
}

}  // namespace
