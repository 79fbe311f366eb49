/*
 * Turns runtime-check reports into a count: on Windows by subtracting a baseline from a running
 * total, elsewhere by a hook in the loaded module that bumps an atomic counter.
 */
#include "tests/soak/runtime_check_observer.h"

#include "tests/support/check_reports.h"

#if !defined(_WIN32)
#include <atomic>

#include "sim/module_controls.h"
#endif

namespace soak {

#if defined(_WIN32)

namespace {
uint32_t reportsAtStart = 0;
}  // namespace

bool ObserveRuntimeCheckReports(const sim::ModuleLibrary&, std::string*) {
  testsupport::InstallRuntimeCheckObserver();
  // Starting again moves the baseline, so earlier reports drop out of the count.
  reportsAtStart = testsupport::RuntimeCheckReports();
  return true;
}

uint32_t RuntimeCheckReportsSeen() {
  return testsupport::RuntimeCheckReports() - reportsAtStart;
}

#else

namespace {

// Atomic because several threads run module code at once.
std::atomic<uint32_t> reports{0};

void CountReport() {
  reports.fetch_add(1);
}

}  // namespace

bool ObserveRuntimeCheckReports(const sim::ModuleLibrary& library, std::string* why) {
  sim::ModuleControls controls;
  if (!sim::FindModuleControls(library, &controls, why)) return false;
  controls.setRuntimeCheckReportHook(&CountReport);
  return true;
}

uint32_t RuntimeCheckReportsSeen() {
  return reports.load();
}

#endif

}  // namespace soak
