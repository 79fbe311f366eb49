// Counts the runtime-check reports raised in this process. On Windows the SDK's handler
// (hdcorvid/runtime_check_report.h) sees every RaiseException(0x42849FD0), of the module or of
// a subscriber module, and continues it; on Linux the module's report hook (ModuleControls) calls
// CountRuntimeCheckReport. A report raised on a thread while a RuntimeCheckTarget is set there
// is also counted into that target.
#pragma once

#include <atomic>

namespace client {

// Windows: installs the SDK's handler (once). Elsewhere nothing.
void InstallRuntimeCheckCounter();
// Reports counted so far.
int RuntimeCheckReports();
// One report, on the thread that raised it.
void CountRuntimeCheckReport();

// Reports raised on this thread during the object's lifetime are added to *target as well.
class RuntimeCheckTarget {
 public:
  explicit RuntimeCheckTarget(std::atomic<int>* target);
  RuntimeCheckTarget(const RuntimeCheckTarget&) = delete;
  RuntimeCheckTarget& operator=(const RuntimeCheckTarget&) = delete;
  ~RuntimeCheckTarget();

 private:
  std::atomic<int>* previous_;
};

}  // namespace client
