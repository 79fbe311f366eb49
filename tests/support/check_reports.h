// Observes runtime-check reports: a vectored exception handler for code 0x42849FD0 on
// Windows, the platform layer's report hook on Linux.
#pragma once

#include <stdint.h>

#include "zel/runtime_check.h"

namespace testsupport {

// Reports seen since the process started.
uint32_t RuntimeCheckReports();

// Counts the reports raised during its lifetime; clears the sites' flags when created
// so that each site may report again.
// Needs the module's code linked in (unit tests).
class CheckReportScope {
 public:
  CheckReportScope() : start_(RuntimeCheckReports()) { zel::testing::ResetCheckSites(); }
  uint32_t reports() const { return RuntimeCheckReports() - start_; }

 private:
  uint32_t start_;
};

// Installed once by the test main.
void InstallRuntimeCheckObserver();

}  // namespace testsupport
