// The scenario format's module subscribers: "subscriber NAME module", whose block holds only
// subscribe lines.
#include <gtest/gtest.h>

#include "scenario/scenario.h"

namespace {

using scenarios::ParseScenario;
using scenarios::ScenarioError;

TEST(ModuleSubscribers, AreMarkedWithTheirLineAndKeys) {
  const scenarios::Scenario scenario = ParseScenario(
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
  ASSERT_EQ(module.keys.size(), 3u);
  EXPECT_EQ(module.keys[1].messageClass, 2u);
  EXPECT_EQ(module.keys[1].messageId, 7u);
  EXPECT_EQ(module.keys[2].messageClass, 3u);
  EXPECT_TRUE(module.actions.empty());
}

TEST(ModuleSubscribers, ErrorsNameTheirLine) {
  struct Case {
    const char* text;
    int line;
    const char* reason;
  };
  const Case cases[] = {
      {"subscriber s modul\n  subscribe 1 1\n", 1, "only module may follow"},
      {"subscriber s \"module\"\n  subscribe 1 1\n", 1, "only module may follow"},
      {"subscriber s module extra\n", 1, "expected: subscriber NAME [module]"},
      {"subscriber s module\n  subscribe 1 1\n  read x\n", 3,
       "read under a module subscriber: its lines are subscribe lines only"},
      {"subscriber s module\n  browse\n", 2, "browse under a module subscriber"},
      {"subscriber s module\n  result 1\n", 2, "result under a module subscriber"},
      {"subscriber s module\n  read-property 1 -> 0x8000004c unchanged\n", 2,
       "read-property under a module subscriber"},
      {"\nsubscriber s module\n", 2, "subscriber s has no subscribe line"},
      {"subscriber s module\n  subscribe 1 1\nsubscriber s\n", 3, "appears twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ParseScenario(c.text);
      // Reached only when parsing succeeds. ADD_FAILURE records the failure without throwing, so
      // the handler below does not run and the loop goes on to the next case.
      ADD_FAILURE() << "no error";
    } catch (const ScenarioError& error) {
      EXPECT_EQ(error.line(), c.line);
      EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
    }
  }
}

}  // namespace
