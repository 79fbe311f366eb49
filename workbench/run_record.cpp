/*
 * Sorts the lines a run prints into JUnit cases. OutputLine remembers a tag, the next PROBLEM or
 * WARNING line uses it up, and frame lines after a PROBLEM are added to that failure. A finding
 * without a tag is placed by the subscriber name it begins with and by its wording. CaseOf and
 * CaseForUntagged take no lock themselves: outside the constructor, their caller must hold the
 * mutex.
 */
#include "workbench/run_record.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "workbench/check_names.h"

namespace workbench {
namespace {

// CaseTag writes this prefix and OutputLine recognizes and strips it, so both must agree on it and
// on the tab after the subscriber.
const char kTag[] = "##hdcorvid-workbench-case## ";
const char kProblem[] = "PROBLEM: ";
const char kWarning[] = "WARNING: ";
// The cases of what concerns no one subscriber.
const char kRunClass[] = "(run)";
const char kRunCase[] = "the run";
// Cases of each module subscriber beside the checks of its calls: the supervisor's and the
// watchdog's findings, and what fits no check.
const char kTimeOut[] = "time-out";
const char kProcessEnded[] = "process ended";
const char kOther[] = "other problems";

bool Begins(const std::string& text, const char* prefix) {
  return text.compare(0, strlen(prefix), prefix) == 0;
}

// "faulty.txt" and "dir/faulty.txt": "faulty".
std::string SuiteName(const std::string& file) {
  const size_t slash = file.find_last_of("\\/");
  std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
  const size_t dot = name.rfind('.');
  // A leading dot is no extension, so ".txt" stays whole; "a.b.txt" loses only its last part and
  // gives "a.b".
  if (dot != std::string::npos && dot != 0) name.resize(dot);
  return name.empty() ? "scenario" : name;
}

// A line printed after a PROBLEM line that belongs to it: a frame, or what the fault was.
bool FollowsProblem(const std::string& line) {
  return Begins(line, "  at ") || Begins(line, "  ... ") || Begins(line, "  the fault: ");
}

// The case of a line that came without a tag, by what it says.
const char* CheckOfUntagged(const std::string& text) {
  if (text.find("did not return within") != std::string::npos) return kTimeOut;
  if (text.find("ended the process") != std::string::npos ||
      text.find("crashed the process") != std::string::npos) {
    return kProcessEnded;
  }
  return kOther;
}

bool tagsPrinted = false;

}  // namespace

const char kLifecycleCase[] = "module lifecycle";

std::string CaseTag(const std::string& subscriber, const std::string& check) {
  return kTag + subscriber + "\t" + check;
}

void SetCaseTagsPrinted(bool printed) {
  tagsPrinted = printed;
}

void TagNextFinding(const std::string& subscriber, const std::string& check) {
  if (tagsPrinted) printf("%s\n", CaseTag(subscriber, check).c_str());
}

RunRecord::RunRecord(const std::string& scenarioFile,
                     const std::vector<std::string>& moduleSubscribers,
                     const std::vector<std::string>& otherSubscribers, bool lifecycle)
    : suite_(SuiteName(scenarioFile)), prefix_(suite_ + ".") {
  // Cases made here are in the report even when nothing fails, in this order; a kOther case
  // appears only once a finding needs it.
  CaseOf("", kRunCase);
  if (lifecycle) CaseOf("", kLifecycleCase);
  for (const std::string& name : moduleSubscribers) {
    for (const char* check : CheckNames()) CaseOf(name, check);
    CaseOf(name, kTimeOut);
    CaseOf(name, kProcessEnded);
  }
  names_ = moduleSubscribers;
  names_.insert(names_.end(), otherSubscribers.begin(), otherSubscribers.end());
  // CaseForUntagged takes the first match: with the names "log" and "log:db", a text beginning
  // "log:db:" would go to "log" if the shorter name came first.
  std::stable_sort(names_.begin(), names_.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

JunitCase& RunRecord::CaseOf(const std::string& subscriber, const std::string& check) {
  const std::string classname = prefix_ + (subscriber.empty() ? kRunClass : subscriber);
  for (JunitCase& test : cases_) {
    if (test.classname == classname && test.name == check) return test;
  }
  // push_back on a deque leaves the existing elements in place, so lastCase_ and references
  // returned earlier stay valid.
  cases_.push_back({classname, check, {}, ""});
  return cases_.back();
}

JunitCase& RunRecord::CaseForUntagged(const std::string& text) {
  for (const std::string& name : names_) {
    if (text.size() > name.size() && Begins(text, name.c_str()) &&
        (text[name.size()] == ',' || text[name.size()] == ':')) {
      return CaseOf(name, CheckOfUntagged(text));
    }
  }
  return CaseOf("", kRunCase);
}

bool RunRecord::OutputLine(const std::string& line) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (Begins(line, kTag)) {
    const std::string rest = line.substr(strlen(kTag));
    const size_t tab = rest.find('\t');
    // Without a tab the whole rest is the subscriber, and the check becomes kOther: a nonempty
    // taggedCheck_ is the sign that a tag is waiting.
    taggedSubscriber_ = rest.substr(0, tab);
    taggedCheck_ = tab == std::string::npos ? kOther : rest.substr(tab + 1);
    return false;
  }
  const bool problem = Begins(line, kProblem), warning = Begins(line, kWarning);
  if (!problem && !warning) {
    if (lastCase_ != nullptr && FollowsProblem(line)) {
      lastCase_->failures[lastFailure_].text += line + "\n";
    } else {
      // Any other line ends the block, so a frame line printed after it is not added to the
      // failure.
      lastCase_ = nullptr;
    }
    return true;
  }
  const std::string text = line.substr(problem ? strlen(kProblem) : strlen(kWarning));
  JunitCase& test =
      taggedCheck_.empty() ? CaseForUntagged(text) : CaseOf(taggedSubscriber_, taggedCheck_);
  // A tag serves one finding; left set, it would claim the next untagged one too.
  taggedSubscriber_.clear();
  taggedCheck_.clear();
  if (warning) {
    test.output += line + "\n";
    lastCase_ = nullptr;
    return true;
  }
  test.failures.push_back({text, "PROBLEM", line + "\n"});
  lastCase_ = &test;
  lastFailure_ = test.failures.size() - 1;
  return true;
}

void RunRecord::ErrorLine(const std::string& line) {
  std::lock_guard<std::mutex> hold(mutex_);
  errorText_ += line + "\n";
}

void RunRecord::OutputText(const std::string& text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    // OutputLine locks the mutex for each line, so this method must not hold it. A last line
    // without a line end still counts, and empty text gives no line.
    OutputLine(text.substr(begin, end - begin));
    begin = end + 1;
  }
}

void RunRecord::Unusable() {
  std::lock_guard<std::mutex> hold(mutex_);
  const std::string message =
      "the workbench could not run the scenario with the subscriber module (exit status 2)";
  // errorText_ holds what ErrorLine has received so far, so lines of standard error that arrive
  // after this call are not in the failure.
  CaseOf("", kRunCase).failures.push_back({message, "unusable", message + "\n" + errorText_});
}

std::vector<JunitSuite> RunRecord::Suites() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return {{suite_, std::vector<JunitCase>(cases_.begin(), cases_.end())}};
}

}  // namespace workbench
