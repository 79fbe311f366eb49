// The module's reference count: a step on a count that is not above 0 is a failed runtime
// check and the step is still taken; the teardown's own reference keeps later steps above 0.
#include "module/reference_count.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/check_reports.h"

namespace {

enum class Step { kAddRef, kRelease, kHoldForTeardown };

struct ReferenceCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<uint32_t> counts;  // returned by each AddRef and Release, in order
  uint32_t reports;
};

TEST(ReferenceCount, AStepOnACountNotAbove0IsAFailedCheck) {
  const Step add = Step::kAddRef;
  const Step release = Step::kRelease;
  const Step hold = Step::kHoldForTeardown;
  const ReferenceCase cases[] = {
      {"above 0 before every step", {add, release, release}, {2, 1, 0}, 0},
      {"AddRef at 0", {release, add}, {0, 1}, 1},
      {"Release at 0", {release, release}, {0, 0xFFFFFFFFu}, 1},
      {"AddRef below 0", {release, release, add}, {0, 0xFFFFFFFFu, 0}, 2},
      {"steps after the teardown's own reference", {release, hold, add, release}, {0, 2, 1}, 0},
  };
  for (const ReferenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::CheckReportScope checks;
    hdcorvid::ReferenceCount count;
    std::vector<uint32_t> counts;
    for (Step step : c.steps) {
      if (step == add) counts.push_back(count.Increment());
      if (step == release) counts.push_back(count.Decrement());
      if (step == hold) count.HoldForTeardown();
    }
    EXPECT_EQ(counts, c.counts);
    EXPECT_EQ(checks.reports(), c.reports);
  }
}

}  // namespace
