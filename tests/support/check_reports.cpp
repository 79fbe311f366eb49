/*
 * Counts runtime-check reports in one process-wide atomic, so that a report from another thread is
 * not lost; callers compare two readings.
 */
#include "tests/support/check_reports.h"

#include <atomic>

#include "zel/system/platform.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include "platform/testing.h"
#endif

namespace testsupport {
namespace {

std::atomic<uint32_t> reports{0};

#if defined(_WIN32)
LONG CALLBACK OnException(EXCEPTION_POINTERS* info) {
  if (info->ExceptionRecord->ExceptionCode != zel::platform::kRuntimeCheckExceptionCode) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  reports.fetch_add(1);
  // Execution resumes where the exception was raised, so the code after a failed check still runs
  // and a test can examine its outcome.
  return EXCEPTION_CONTINUE_EXECUTION;
}
#else
void OnReport() {
  reports.fetch_add(1);
}
#endif

}  // namespace

uint32_t RuntimeCheckReports() {
  return reports.load();
}

void InstallRuntimeCheckObserver() {
#if defined(_WIN32)
  AddVectoredExceptionHandler(1, OnException);
#else
  zel::platform::testing::SetRuntimeCheckReportHook(OnReport);
#endif
}

}  // namespace testsupport
