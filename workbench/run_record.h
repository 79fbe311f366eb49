// What a workbench run's JUnit report is made from: the lines the run printed. A child process
// prints, ahead of each finding's line, a tag line naming the finding's subscriber and check
// (CaseTag); the supervisor reads the child's standard output line by line, keeps the tags
// out of what it shows and gives every PROBLEM and WARNING line, with the frames printed
// after it, to the test case of its subscriber and check.
//
// The test suite is the scenario; its test cases are, for each module subscriber, one per
// check the workbench makes, and one for what concerns the run as a whole (the module's
// unload, a crash outside any subscriber's call, ...), of class "SCENARIO.(run)".
#pragma once

#include <stddef.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "workbench/junit_report.h"

namespace workbench {

// The run's case of the findings of --reload's cycles.
extern const char kLifecycleCase[];

// The tag line for a finding of subscriber under check, printed just before its line.
std::string CaseTag(const std::string& subscriber, const std::string& check);

// Tag lines are printed only where a supervisor records the run (set once, at start).
void SetCaseTagsPrinted(bool printed);
// Prints the tag line when tags are printed.
void TagNextFinding(const std::string& subscriber, const std::string& check);

class RunRecord {
 public:
  // scenarioFile names the suite; moduleSubscribers have their cases from the start, other
  // subscribers' names only attribute the lines that begin with them; the run's case of the
  // module's lifecycle (kLifecycleCase) is there from the start when lifecycle is.
  RunRecord(const std::string& scenarioFile, const std::vector<std::string>& moduleSubscribers,
            const std::vector<std::string>& otherSubscribers, bool lifecycle = false);

  // A line of standard output, without its line end; false for a tag line, not to be shown.
  // Called from any thread.
  bool OutputLine(const std::string& line);
  // A line of standard error: kept for a run that cannot be made.
  void ErrorLine(const std::string& line);
  // Every line of text, as OutputLine takes them.
  void OutputText(const std::string& text);
  // The run could not be made (exit status 2): a failure of the run's case, with what
  // standard error said.
  void Unusable();

  std::vector<JunitSuite> Suites() const;

 private:
  JunitCase& CaseOf(const std::string& subscriber, const std::string& check);
  JunitCase& CaseForUntagged(const std::string& text);

  mutable std::mutex mutex_;
  std::string suite_, prefix_;
  std::vector<std::string> names_;  // longest first
  std::deque<JunitCase> cases_;     // their addresses stay
  std::string errorText_;
  std::string taggedSubscriber_, taggedCheck_;  // the last tag, for the next finding
  JunitCase* lastCase_ = nullptr;               // the failure that frame lines go with: the
  size_t lastFailure_ = 0;                      // last one of this case
};

}  // namespace workbench
