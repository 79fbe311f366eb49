// The read audit on its own: the nearest path or name it proposes, the leaf paths it takes
// from the structure types, and which reads it reports.
#include "workbench/read_audit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace workbench {
namespace {

using scenarios::ParseScenario;
using scenarios::Scenario;

// An edit is one character inserted, removed or replaced. Swapping two neighbours is no edit of
// its own: "nmae" to "name" replaces two characters and so counts 2.
TEST(ReadAudit, EditDistanceCountsSingleCharacterEdits) {
  struct Case {
    const char* from;
    const char* to;
    size_t distance;
  } const cases[] = {
      {"", "", 0},
      {"", "abc", 3},
      {"name", "name", 0},
      {"nmae", "name", 2},
      {"site.nam", "site.name", 1},
      {"kitten", "sitting", 3},
      {"abc", "", 3},
      {"Sendr", "Sender", 1},
  };
  // Each pair is measured both ways, since turning an insertion round gives a removal and the
  // distance must stay the same.
  for (const Case& c : cases) {
    EXPECT_EQ(EditDistance(c.from, c.to), c.distance) << c.from << " -> " << c.to;
    EXPECT_EQ(EditDistance(c.to, c.from), c.distance) << c.to << " -> " << c.from;
  }
}

// "site.nmae" is 2 edits from "site.name" and 3 from "site.code", so the smaller distance wins.
// "site.nax" and "site.nay" are both 1 edit from "site.nam", and there the earlier candidate must
// win, which keeps the proposal in a finding predictable. An empty list gives an empty string.
TEST(ReadAudit, NearestTakesTheFirstOfEqualCandidates) {
  const std::vector<std::string> paths = {"site.name", "site.code", "level"};
  EXPECT_EQ(Nearest("site.nmae", paths), "site.name");
  EXPECT_EQ(Nearest("site.cod", paths), "site.code");
  EXPECT_EQ(Nearest("lvl", paths), "level");
  EXPECT_EQ(Nearest("site.nam", {"site.nax", "site.nay"}), "site.nax");
  EXPECT_EQ(Nearest("anything", {}), "");
}

// A field of a structure type gives no path itself, only the paths below it: inner is absent but
// inner.deep is there. The field odd, declared with the number 7 and no named type, is left out.
// The label of Outer and the label of Other make one entry.
TEST(ReadAudit, LeafPathsFollowNestedStructuresAndLeaveOutOpaqueFields) {
  const Scenario scenario = ParseScenario(
      "struct Inner 0x42\n  field deep int32\n  field odd 7\n"
      "struct Outer 0x100\n  field inner Inner\n  field label text\n"
      "struct Other 0x101\n  field label int32\n");
  // Inner can be a message's structure of its own: deep is a path too.
  const std::vector<std::string> expected = {"deep", "inner.deep", "label"};
  EXPECT_EQ(LeafPaths(scenario), expected) << "once each, in file order";
}

std::vector<std::string> Texts(const std::vector<Finding>& findings) {
  std::vector<std::string> texts;
  for (const Finding& finding : findings) texts.push_back(finding.what);
  return texts;
}

const char kScenario[] =
    "struct S 0x100\n  field count int32\n  field name text\n"
    "resolve \"Sender\" 1 0x30000002\n"
    "message 1 1 S\nmessage 1 2 S\n"
    "subscriber m module\n  subscribe 1 1 1 2\n  may-miss legacy Legacy\n";

// NoteFieldRead takes the subscriber's index, the message's index, the path and the kind read; an
// empty kind stands for a failed read. NotePropertyRead takes the outcome as a bool.
TEST(ReadAudit, ReportsOnlyReadsThatNeverSucceededAndAreNotDeclared) {
  const Scenario scenario = ParseScenario(kScenario);
  ReadAudit audit(scenario);
  audit.NoteFieldRead(0, 0, "count", "Int32");
  audit.NoteFieldRead(0, 1, "count", "");       // one failure of a held path: no finding
  audit.NoteFieldRead(0, 0, "0x4:0", "Int32");  // an id form that succeeded
  audit.NoteFieldRead(0, 0, "cuont", "");
  audit.NoteFieldRead(0, 1, "cuont", "");
  audit.NoteFieldRead(0, 0, "legacy", "");  // declared with may-miss
  // This read fails too, but the scenario resolves Sender, so the name itself is not at fault and
  // no finding may come of it.
  audit.NotePropertyRead(0, "Sender", false);
  audit.NotePropertyRead(0, "Sedner", false);
  audit.NotePropertyRead(0, "Legacy", false);
  const std::vector<Finding> findings =
      audit.Findings(scenario.messages, {&scenario.subscribers[0]});
  // Two findings remain from nine notes: both failures of "cuont" join into one finding with 0 of
  // 2, and "Sedner" gives the other.
  ASSERT_EQ(findings.size(), 2u) << testing::PrintToString(Texts(findings));
  EXPECT_EQ(findings[0].check, Check::kUnreadablePath);
  EXPECT_EQ(findings[0].what,
            "GetValue(\"cuont\") can never succeed (0 of 2 reads succeeded): no structure type "
            "of the scenario holds the path `cuont`; did you mean `count`?");
  EXPECT_EQ(findings[1].check, Check::kUnresolvedName);
  EXPECT_NE(findings[1].what.find("\"Sedner\" never resolves (0 of 1 read succeeded)"),
            std::string::npos);
  EXPECT_NE(findings[1].what.find("did you mean `Sender`?"), std::string::npos);

  // The summary also counts paths that gave no finding: count was read once with success and once
  // without, hence 1 of 2.
  const std::vector<std::string> summary = audit.SummaryOf(0);
  EXPECT_NE(std::find(summary.begin(), summary.end(), "read `count`: 1 of 2 reads succeeded"),
            summary.end());
  EXPECT_TRUE(audit.SummaryOf(1).empty()) << "a subscriber that read nothing";
}

// The path was read as a WideString in message 0 and as an Int32 twice in message 1. That makes
// one finding, in which the delivery of the repeated kind is named once. It comes although no
// subscriber is passed to Findings.
TEST(ReadAudit, OnePathReadAsTwoKindsIsAWarningNamingBothDeliveries) {
  const Scenario scenario = ParseScenario(kScenario);
  ReadAudit audit(scenario);
  audit.NoteFieldRead(0, 0, "name", "WideString");
  audit.NoteFieldRead(0, 1, "name", "Int32");
  audit.NoteFieldRead(0, 1, "name", "Int32");
  const std::vector<Finding> findings = audit.Findings(scenario.messages, {});
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].check, Check::kLeafKinds);
  EXPECT_TRUE(IsWarning(findings[0].check));
  EXPECT_NE(findings[0].what.find("Int32 in the delivery of line 6 (1, 2), WideString in the "
                                  "delivery of line 5 (1, 1)"),
            std::string::npos)
      << findings[0].what;
}

// With no structure type and no resolve line there is nothing near to propose, so the texts must
// state that instead of suggesting a name.
TEST(ReadAudit, AScenarioWithoutLeavesOrResolutionsSaysSo) {
  const Scenario scenario = ParseScenario("message 1 1\nsubscriber m module\n  subscribe 1 1\n");
  ReadAudit audit(scenario);
  audit.NoteFieldRead(0, 0, "x", "");
  audit.NotePropertyRead(0, "Sender", false);
  const std::vector<std::string> texts =
      Texts(audit.Findings(scenario.messages, {&scenario.subscribers[0]}));
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_NE(texts[0].find("the scenario has no leaf field at all"), std::string::npos);
  EXPECT_NE(texts[1].find("the scenario resolves no name at all"), std::string::npos);
}

}  // namespace
}  // namespace workbench
