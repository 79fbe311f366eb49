// The JUnit report: the text XML 1.0 cannot hold replaced and markup escaped, the document's
// counts, and which test case each line of a run's output lands in.
#include "workbench/junit_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "workbench/run_record.h"

namespace {

using workbench::CaseTag;
using workbench::JunitCase;
using workbench::JunitSuite;
using workbench::JunitXml;
using workbench::RunRecord;
using workbench::XmlText;

// Tests the report in three layers: XmlText on single strings, JunitXml on suites built by hand,
// and RunRecord, which takes a run's output line by line and sorts it into cases. Order matters to
// RunRecord: a case tag applies to the problem or warning after it, and stack frames belong to the
// problem before them. The constant is U+FFFD, the replacement character, in UTF-8.
const std::string kReplacement = "\xEF\xBF\xBD";

// Bytes that form no valid UTF-8 are replaced one by one: the cut sequence E2 82 gives two
// replacements, and F4 90 80 80, past U+10FFFF, gives four. A three-byte sequence that spells a
// surrogate or a noncharacter gives a single one.
TEST(XmlText, KeepsWhatXmlHoldsAndReplacesTheRest) {
  // The NUL case passes its length, 8, because a plain literal would end at the NUL. The degree
  // sign's literal is split before "C", which would otherwise be read as a further hex digit of
  // the escape.
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain text", "plain text"},
      {"a < b && c > \"d\" 'e'", "a &lt; b &amp;&amp; c &gt; &quot;d&quot; &apos;e&apos;"},
      {"tab\tline\ncr\r", "tab\tline\ncr\r"},
      {std::string("nul\0here", 8), "nul" + kReplacement + "here"},
      {"bell\x07 escape\x1b", "bell" + kReplacement + " escape" + kReplacement},
      {"\xC2\xB0"
       "C \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\xC2\xB0"
       "C \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"cut \xE2\x82", "cut " + kReplacement + kReplacement},
      {"lone \x80 byte", "lone " + kReplacement + " byte"},
      {"overlong \xC0\xAF", "overlong " + kReplacement + kReplacement},
      {"surrogate \xED\xA0\x80", "surrogate " + kReplacement},
      {"nonchar \xEF\xBF\xBE \xEF\xBF\xBF", "nonchar " + kReplacement + " " + kReplacement},
      {"beyond \xF4\x90\x80\x80",
       "beyond " + kReplacement + kReplacement + kReplacement + kReplacement},
  };
  for (const auto& c : cases) EXPECT_EQ(XmlText(c.in), c.out) << c.in;
}

TEST(JunitXml, CountsTheCasesAndTheFailingOnes) {
  JunitCase passing{"s.a", "one", {}, ""};
  // Two failures in one case: the suite must report failures="1", since it counts failing cases,
  // while each failure still gets an element of its own.
  JunitCase failing{"s.a", "two", {{"first", "PROBLEM", "x"}, {"second", "PROBLEM", "y"}}, ""};
  JunitCase warned{"s.b", "three", {}, "WARNING: w\n"};
  const std::string xml = JunitXml({JunitSuite{"s", {passing, failing, warned}}});
  EXPECT_NE(xml.find("<testsuite name=\"s\" tests=\"3\" failures=\"1\">"), std::string::npos)
      << xml;
  // With neither failures nor output, the case is written as one self-closing element.
  EXPECT_NE(xml.find("<testcase name=\"one\" classname=\"s.a\"/>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<failure message=\"second\" type=\"PROBLEM\">y</failure>"), std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<system-out>WARNING: w\n</system-out>"), std::string::npos) << xml;
}

// Both names have to match, as a check's name can recur under several subscribers. Searches the
// first suite only, and at(0) throws if there is none.
const JunitCase* Find(const std::vector<JunitSuite>& suites, const std::string& classname,
                      const std::string& name) {
  for (const JunitCase& test : suites.at(0).cases) {
    if (test.classname == classname && test.name == name) return &test;
  }
  return nullptr;
}

// The first list holds the module's subscribers, the second the built-in ones. The path
// dir/run.txt is cut down to "run", which names the suite and starts each class name, as in
// run.reader.
TEST(RunRecord, GivesEachLineToItsSubscribersCase) {
  RunRecord record("dir/run.txt", {"reader", "reader-two"}, {"checker"});
  const struct {
    std::string line;
    bool shown;
  } lines[] = {
      {CaseTag("reader", "item never released"), false},
      {"PROBLEM: reader, the delivery of line 3 (1, 1): item 1 was never released", true},
      {"PROBLEM: reader-two, the delivery of line 3 (1, 1): ProcessMessage crashed the process",
       true},
      {"  at Crash (module.cpp:12), module.dll+0x10", true},
      {"  ... 3 frame(s) of hdcorvid.dll", true},
      {"  reader: ProcessMessage(1, 1): set no result", true},
      {"  at not a frame of any problem", true},
      {"PROBLEM: checker: GetValue(\"a\") gave 0x80000046", true},
      {"PROBLEM: the module still has live objects", true},
      {CaseTag("reader", "slow (warning)"), false},
      {"WARNING: reader, ProcessMessage took 300 ms", true},
  };
  // OutputLine returns whether the line is meant for display: tags are consumed, everything else
  // is shown.
  for (const auto& l : lines) EXPECT_EQ(record.OutputLine(l.line), l.shown) << l.line;
  const std::vector<JunitSuite> suites = record.Suites();
  ASSERT_EQ(suites.size(), 1u);
  EXPECT_EQ(suites[0].name, "run");

  // The tag just before the problem chose this case; the failure's message is the line without its
  // "PROBLEM: " prefix.
  const JunitCase* kept = Find(suites, "run.reader", "item never released");
  ASSERT_NE(kept, nullptr);
  ASSERT_EQ(kept->failures.size(), 1u);
  EXPECT_EQ(kept->failures[0].message,
            "reader, the delivery of line 3 (1, 1): item 1 was never released");

  // The longer name is not taken for the shorter one, and the frames follow their line.
  const JunitCase* ended = Find(suites, "run.reader-two", "process ended");
  ASSERT_NE(ended, nullptr);
  ASSERT_EQ(ended->failures.size(), 1u);
  EXPECT_NE(ended->failures[0].text.find("  at Crash (module.cpp:12)"), std::string::npos);
  EXPECT_NE(ended->failures[0].text.find("  ... 3 frame(s)"), std::string::npos);
  // The "  reader: ProcessMessage" line ended the problem, so a later line is not added to it even
  // though it starts like a frame.
  EXPECT_EQ(ended->failures[0].text.find("not a frame"), std::string::npos);

  // An untagged problem of a built-in subscriber goes to its "other problems" case.
  const JunitCase* builtIn = Find(suites, "run.checker", "other problems");
  ASSERT_NE(builtIn, nullptr);
  EXPECT_EQ(builtIn->failures.size(), 1u);
  // A problem that names no subscriber is charged to the run itself.
  const JunitCase* run = Find(suites, "run.(run)", "the run");
  ASSERT_NE(run, nullptr);
  ASSERT_EQ(run->failures.size(), 1u);
  EXPECT_EQ(run->failures[0].message, "the module still has live objects");

  const JunitCase* slow = Find(suites, "run.reader", "slow (warning)");
  ASSERT_NE(slow, nullptr);
  // A warning is kept as output, with its prefix and a newline, and does not make the case fail.
  EXPECT_TRUE(slow->failures.empty());
  EXPECT_EQ(slow->output, "WARNING: reader, ProcessMessage took 300 ms\n");

  // Every check of each module subscriber is a case from the start, passing unless it failed.
  const JunitCase* clean = Find(suites, "run.reader-two", "reference count");
  ASSERT_NE(clean, nullptr);
  EXPECT_TRUE(clean->failures.empty());
}

// The error line names reader, yet the failure belongs to the run's own case, because Unusable
// speaks for the whole run. Its text carries what ErrorLine was given earlier.
TEST(RunRecord, AnUnusableRunFailsWithWhatStandardErrorSaid) {
  RunRecord record("s.txt", {"reader"}, {});
  record.ErrorLine("s.txt:4: the subscriber module makes no subscriber named reader");
  record.Unusable();
  const JunitCase* run = Find(record.Suites(), "s.(run)", "the run");
  ASSERT_NE(run, nullptr);
  ASSERT_EQ(run->failures.size(), 1u);
  EXPECT_NE(run->failures[0].text.find("makes no subscriber named reader"), std::string::npos);
}

}  // namespace
