/*
 * Counts the checks of a test program and writes a line for each one that fails; passing checks
 * print nothing. The comparison methods render both sides as Text and hand the outcome to Record,
 * where both counters change. A failure does not stop the program: the outcome is returned, and
 * the caller decides whether to go on. PrintSummary only reads the counters, so it belongs after
 * the last check.
 */
#include "checks.h"

#include "freestanding.h"

bool Checks::Record(bool passed, const char* what, const Text& expected, const Text& got) {
  ++checks_;
  if (passed) return true;
  ++failures_;
  const char* const parts[] = {"FAIL: ", what,        ", expected ", expected.c_str(),
                               ", got ", got.c_str(), "\n"};
  for (const char* part : parts) WriteOut(part);
  return false;
}

bool Checks::Code(const char* what, uint32_t expected, uint32_t got) {
  return Record(expected == got, what, Text().Hex(expected), Text().Hex(got));
}

bool Checks::Number(const char* what, int32_t expected, int32_t got) {
  return Record(expected == got, what, Text().Decimal(expected), Text().Decimal(got));
}

bool Checks::Same(const char* what, const char* expected, const char* got) {
  return Record(SameText(expected, got), what, Text("\"").Add(expected).Add('"'),
                Text("\"").Add(got).Add('"'));
}

bool Checks::Pointer(const char* what, const void* expected, const void* got) {
  auto text = [](const void* pointer) {
    // Null is spelled out, so it stands apart from an address in the failure line.
    return pointer == nullptr ? Text("null") : Text().Hex(reinterpret_cast<uintptr_t>(pointer));
  };
  return Record(expected == got, what, text(expected), text(got));
}

bool Checks::That(const char* what, bool condition, const char* got) {
  return Record(condition, what, Text("so"), Text(got));
}

// One check: the first line that differs, or the numbers when one list is longer.
bool Checks::Lines(const char* what, const ExpectedLines& expectedLines, const Text* got,
                   uint32_t gotCount) {
  const char* const* expected = expectedLines.lines;
  const uint32_t expectedCount = expectedLines.count;
  for (uint32_t i = 0; i < expectedCount && i < gotCount; ++i) {
    if (!got[i].Equals(expected[i])) {
      Text where = Text(what).Add(", line ").Decimal(static_cast<int32_t>(i + 1));
      return Record(false, where.c_str(), Text(expected[i]), got[i]);
    }
  }
  if (expectedCount == gotCount) return Record(true, what, Text(), Text());
  Text where = Text(what).Add(", number of lines");
  // The common lines are equal here, so the first unmatched one sits at the shorter list's count.
  // With 3 expected and 5 received it is got[3]. Only the longer list is indexed; the other
  // operand adds an empty string.
  Text first = Text(" (first extra: \"")
                   .Add(gotCount > expectedCount ? got[expectedCount].c_str() : "")
                   .Add(expectedCount > gotCount ? expected[gotCount] : "")
                   .Add("\")");
  return Record(false, where.c_str(), Text().Decimal(static_cast<int32_t>(expectedCount)),
                Text().Decimal(static_cast<int32_t>(gotCount)).Add(first));
}

void Checks::PrintSummary(const char* name) const {
  WriteOut(Text(name)
               .Add(": ")
               .Decimal(static_cast<int32_t>(checks_))
               .Add(" checks, ")
               .Decimal(static_cast<int32_t>(failures_))
               .Add(" failed\n")
               .c_str());
}
