// Counts the checks; a failed one prints "FAIL: what, expected X, got Y".
#pragma once

#include <stdint.h>

#include "text.h"

// Expected lines: an array (converted implicitly), or none.
struct ExpectedLines {
  constexpr ExpectedLines() = default;
  template <uint32_t kCount>
  constexpr ExpectedLines(const char* const (&lines)[kCount]) : lines(lines), count(kCount) {}

  const char* const* lines = nullptr;
  uint32_t count = 0;
};

class Checks {
 public:
  // Result codes, tags, identifiers: shown in hexadecimal.
  bool Code(const char* what, uint32_t expected, uint32_t got);
  bool Code(const Text& what, uint32_t expected, uint32_t got) {
    return Code(what.c_str(), expected, got);
  }
  // Counts and small values: shown in decimal.
  bool Number(const char* what, int32_t expected, int32_t got);
  bool Number(const Text& what, int32_t expected, int32_t got) {
    return Number(what.c_str(), expected, got);
  }
  bool Same(const char* what, const char* expected, const char* got);
  bool Same(const Text& what, const Text& expected, const Text& got) {
    return Same(what.c_str(), expected.c_str(), got.c_str());
  }
  bool Pointer(const char* what, const void* expected, const void* got);
  // A condition; got says what was found instead.
  bool That(const char* what, bool condition, const char* got);
  bool That(const Text& what, bool condition, const char* got) {
    return That(what.c_str(), condition, got);
  }
  // Lines recorded by the program's own host or Corvid, one by one and their number.
  bool Lines(const char* what, const ExpectedLines& expected, const Text* got, uint32_t gotCount);

  uint32_t checks() const { return checks_; }
  uint32_t failures() const { return failures_; }
  // "<name>: N checks, M failed".
  void PrintSummary(const char* name) const;

 private:
  bool Record(bool passed, const char* what, const Text& expected, const Text& got);

  uint32_t checks_ = 0;
  uint32_t failures_ = 0;
};
