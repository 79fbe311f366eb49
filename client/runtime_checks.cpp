#include "client/runtime_checks.h"

#include <stdint.h>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace client {
namespace {

constexpr uint32_t kRuntimeCheckCode = 0x42849FD0u;

std::atomic<int> reports{0};
thread_local std::atomic<int>* threadTarget = nullptr;

#if defined(_WIN32)
LONG CALLBACK CountRuntimeCheck(EXCEPTION_POINTERS* info) {
  if (info->ExceptionRecord->ExceptionCode != kRuntimeCheckCode) return EXCEPTION_CONTINUE_SEARCH;
  CountRuntimeCheckReport();
  return EXCEPTION_CONTINUE_EXECUTION;
}
#endif

}  // namespace

void InstallRuntimeCheckCounter() {
#if defined(_WIN32)
  static const bool installed = AddVectoredExceptionHandler(1, CountRuntimeCheck) != nullptr;
  (void)installed;
#endif
}

int RuntimeCheckReports() {
  return reports.load();
}

void CountRuntimeCheckReport() {
  ++reports;
  if (threadTarget != nullptr) ++*threadTarget;
}

RuntimeCheckTarget::RuntimeCheckTarget(std::atomic<int>* target) : previous_(threadTarget) {
  threadTarget = target;
}

RuntimeCheckTarget::~RuntimeCheckTarget() {
  threadTarget = previous_;
}

}  // namespace client
