// A reproducer: the failing message alone with what it needs, and its minimising, which keeps
// only what the failure needs within its count of trials.
#include <gtest/gtest.h>

#include <string>

#include "scenario/scenario_writer.h"
#include "workbench/fuzz_run.h"

namespace {

using scenarios::MessageDef;
using scenarios::ParseScenario;
using scenarios::Scenario;
using workbench::Minimised;
using workbench::ReproducerOf;

// The second message, index 1, is the failing one. The first message, the type Unused, the
// resolution, the checker subscriber and most of the message's contents are there to be dropped.
const char kWhole[] =
    "struct Unused 0x42\n"
    "  field x int32\n"
    "struct Inner 0x43\n"
    "  field deep int32\n"
    "struct Top 0x44\n"
    "  field count int32\n"
    "  field inner Inner\n"
    "  field label text\n"
    "resolve Name 1 0x20\n"
    "subscriber checker\n"
    "  subscribe 1 1\n"
    "  read count\n"
    "subscriber faulty module\n"
    "  subscribe 1 1\n"
    "message 1 1\n"
    "message 1 1 Top\n"
    "  set count -2147483648\n"
    "  set inner.deep 4\n"
    "  set label \"x\"\n"
    "  object root\n"
    "  property 0x20 01 02\n"
    "  child a\n"
    "  child b\n"
    "  child c\n";

bool HasFaulty(const Scenario& scenario) {
  for (const auto& subscriber : scenario.subscribers) {
    if (subscriber.name == "faulty") return true;
  }
  return false;
}

// Fails while the faulty subscriber is there and count is INT32_MIN (and, when it is asked
// for, while child b is there).
bool Fails(const Scenario& scenario, bool needsChildB) {
  // The size check also guards messages[0] below, as a candidate without a message counts as one
  // that does not fail.
  if (!HasFaulty(scenario) || scenario.messages.size() != 1) return false;
  const MessageDef& message = scenario.messages[0];
  bool extreme = false, childB = false;
  for (const auto& value : message.values) {
    // A value names its field by indexes from the top structure: count is field 0 of Top, so its
    // path is {0}, while the path of inner.deep has two indexes.
    extreme = extreme || (value.fields == std::vector<size_t>{0} && value.number == INT32_MIN);
  }
  for (const auto& child : message.children) childB = childB || child.node == "b";
  return extreme && (!needsChildB || childB);
}

// Dropping Unused moves Inner from index 1 to 0 and Top from 2 to 1. The nested index in Top's
// second field and the message's structure index must be renumbered with them, or they would point
// at the wrong type.
TEST(Reproducer, HoldsTheMessageAloneAndTheStructureTypesItNeeds) {
  const Scenario reproducer = ReproducerOf(ParseScenario(kWhole), 1);
  ASSERT_EQ(reproducer.messages.size(), 1u);
  ASSERT_EQ(reproducer.structures.size(), 2u);
  EXPECT_EQ(reproducer.structures[0].name, "Inner");
  EXPECT_EQ(reproducer.structures[1].name, "Top");
  EXPECT_EQ(reproducer.structures[1].fields[1].nested, 0u);
  EXPECT_EQ(reproducer.messages[0].structure, 1u);
  // Its text reads back as the same message.
  const Scenario again = ParseScenario(scenarios::WriteScenario(reproducer));
  EXPECT_EQ(again.messages[0].values.size(), 3u);
  EXPECT_EQ(again.subscribers.size(), 2u);
}

// The same reproducer is minimised under two conditions for failure, to show that the result
// follows the callback and not a fixed idea of what matters.
TEST(Reproducer, MinimisingKeepsWhatTheFailureNeeds) {
  const Scenario reproducer = ReproducerOf(ParseScenario(kWhole), 1);
  for (bool needsChildB : {false, true}) {
    SCOPED_TRACE(needsChildB ? "child b needed" : "child b not needed");
    unsigned trials = 0;
    const Scenario minimal = Minimised(
        reproducer,
        [&](const Scenario& candidate) {
          ++trials;
          return Fails(candidate, needsChildB);
        },
        100);
    // The result must itself still fail; a smaller scenario that passes would be no reproducer.
    EXPECT_TRUE(Fails(minimal, needsChildB));
    ASSERT_EQ(minimal.subscribers.size(), 1u);
    EXPECT_EQ(minimal.subscribers[0].name, "faulty");
    EXPECT_TRUE(minimal.resolutions.empty());
    const MessageDef& message = minimal.messages[0];
    ASSERT_EQ(message.values.size(), 1u);
    EXPECT_TRUE(message.properties.empty());
    if (needsChildB) {
      ASSERT_EQ(message.children.size(), 1u);
      EXPECT_EQ(message.children[0].node, "b");
      // Child b hangs from the object node, so the node has to stay as long as the child does;
      // without children it goes too.
      EXPECT_TRUE(message.objectNode);
    } else {
      EXPECT_TRUE(message.children.empty());
      EXPECT_FALSE(message.objectNode);
    }
    // Far below the limit of 100, so the minimising ended because nothing more could go, not
    // because its trials ran out.
    EXPECT_LT(trials, 20u);
  }
}

// With two trials the work is cut off midway. What comes back must still fail, even though all
// three values are left in it.
TEST(Reproducer, MinimisingStopsAtItsTrials) {
  const Scenario reproducer = ReproducerOf(ParseScenario(kWhole), 1);
  unsigned trials = 0;
  const Scenario minimal = Minimised(
      reproducer,
      [&](const Scenario& candidate) {
        ++trials;
        return Fails(candidate, false);
      },
      2);
  EXPECT_EQ(trials, 2u);
  EXPECT_TRUE(Fails(minimal, false));
  EXPECT_EQ(minimal.messages[0].values.size(), 3u);  // not reached
}

}  // namespace
