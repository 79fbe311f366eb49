/*
 * Counts runtime-check reports in a process-wide atomic and, while the reporting thread has a
 * target set, in that target too.
 */
#include "client/runtime_checks.h"

#include "hdcorvid/runtime_check_report.h"

namespace client {
namespace {

std::atomic<int> reports{0};
thread_local std::atomic<int>* threadTarget = nullptr;

void CountReport(void*, const hdcorvid::RuntimeCheckReport*) {
  CountRuntimeCheckReport();
}

}  // namespace

void InstallRuntimeCheckCounter() {
  static const bool installed = hdcorvid::InstallRuntimeCheckHandler(&CountReport, nullptr);
  (void)installed;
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
  // Putting the previous target back lets these objects nest on a thread, as long as they end in
  // reverse order.
  threadTarget = previous_;
}

}  // namespace client
