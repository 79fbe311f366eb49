// A JUnit report as CI systems read it (the layout of Jenkins xUnit's junit-10.xsd):
// testsuites > testsuite[name, tests, failures] > testcase[name, classname] > failure[message,
// type] and system-out. Every text is cleaned of what XML 1.0 cannot hold before it is written.
#pragma once

#include <string>
#include <vector>

namespace workbench {

struct JunitFailure {
  std::string message;  // one line
  std::string type;
  std::string text;  // the lines and frames behind it
};

struct JunitCase {
  std::string classname;
  std::string name;
  std::vector<JunitFailure> failures;
  std::string output;  // system-out; empty: none
};

struct JunitSuite {
  std::string name;
  std::vector<JunitCase> cases;
};

// text with every character XML 1.0 cannot hold (control characters other than tab, line
// feed and carriage return, U+FFFE, U+FFFF, surrogates, bytes that are no UTF-8) replaced by
// U+FFFD, and the markup characters escaped.
std::string XmlText(const std::string& text);

// The whole document.
std::string JunitXml(const std::vector<JunitSuite>& suites);

// Writes content to path whole: into a file beside it first, then renamed over path, so that
// a reader never sees part of it. False, with the reason in *why, when it cannot.
bool WriteWholeFile(const std::string& path, const std::string& content, std::string* why);

}  // namespace workbench
