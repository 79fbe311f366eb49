// Runtime checks report once per check site and process, and the operation goes on.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/support/check_reports.h"
#include "zel/runtime_check.h"

namespace {

// Each function holds one check site; the result shows the code after it ran.
int CheckedIncrement(int value) {
  ZEL_CHECK(value >= 0);
  return value + 1;
}

int OtherSite(int value) {
  ZEL_CHECK(value >= 0);
  return value;
}

TEST(RuntimeCheck, PassingCheckReportsNothing) {
  testsupport::CheckReportScope checks;
  EXPECT_EQ(CheckedIncrement(1), 2);
  EXPECT_EQ(checks.reports(), 0u);
}

TEST(RuntimeCheck, EachSiteReportsOnceAndTheCodeGoesOn) {
  testsupport::CheckReportScope checks;
  EXPECT_EQ(CheckedIncrement(-5), -4);
  EXPECT_EQ(checks.reports(), 1u);
  EXPECT_EQ(CheckedIncrement(-5), -4);
  EXPECT_EQ(checks.reports(), 1u);
  EXPECT_EQ(OtherSite(-1), -1);
  EXPECT_EQ(checks.reports(), 2u);
}

TEST(RuntimeCheck, SiteFailingOnManyThreadsAtOnceReportsOnce) {
  testsupport::CheckReportScope checks;
  std::atomic<bool> go{false};
  std::atomic<int> completed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      while (!go.load()) {
      }
      for (int n = 0; n < 100; ++n) completed += CheckedIncrement(-1) == 0 ? 1 : 0;
    });
  }
  go = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(checks.reports(), 1u);
  EXPECT_EQ(completed.load(), 800);
}

}  // namespace
