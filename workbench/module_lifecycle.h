// The subscriber module's lifecycle over --reload N cycles, each one load, the scenario, the
// release of every subscriber and the free. Before each free the threads the module started
// must have ended (a thread running in a freed module's code ends the process: measured under
// wine); after it the module must be gone from the process, and the process's handles back
// where they were before the load, and its heaps' busy bytes, both from the second cycle on:
// the first cycle's run leaves the workbench's own first-use behind (measured under wine with a
// module without C runtime: 2 handles and some heap in cycle 1, none after).
//
// What is counted: on Windows the handles that GetHandleInformation answers for over a range of
// values (GetProcessHandleCount answers 0 under wine), the busy bytes of every heap of
// GetProcessHeaps and the threads of a toolhelp snapshot; on Linux the open file descriptors and
// /proc/self/task (heaps are not compared there).
#pragma once

#include <stdint.h>

#include <set>
#include <string>

namespace workbench {

struct ProcessCounts {
  size_t handles = 0;
  uint64_t heapBytes = 0;
  std::set<uint32_t> threads;
};

ProcessCounts TakeProcessCounts();

class ModuleLifecycle {
 public:
  // With several delivery threads the process's handles are not compared: the workbench's own
  // count grows now and then with how its threads met (measured under wine: 1 or 2 more in
  // some cycles of a clean module without C runtime with --threads 4, also without the COM
  // probe; none with --threads 1; likely a lock's wait object made at its first contention).
  ModuleLifecycle(unsigned cycles, bool compareHandles)
      : cycles_(cycles), compareHandles_(compareHandles) {}

  // Around a load and free of the module with nothing made, before the cycles: what its
  // runtime leaves behind by itself (a mingw module linked with -static that uses winpthreads
  // leaves 2 handles and 19,296 heap bytes at each, measured under wine 8), which every cycle
  // then leaves beside the subscribers' own. Printed, and not a finding of the subscribers.
  void BareLoadBegins();
  void BareLoadEnded();
  // Before the module is loaded for cycle (1 .. cycles).
  void CycleBegins(unsigned cycle);
  // Before the free: true once every thread begun since the load has ended (waited for a
  // while); false, after a PROBLEM line, when some still run: the module must stay loaded.
  bool ThreadsEnded();
  // After the free of the module loaded from file (or, when kept loaded, instead of it).
  void CycleEnded(const std::string& file, bool freed);

 private:
  const unsigned cycles_;
  const bool compareHandles_;
  unsigned cycle_ = 0;
  ProcessCounts before_;
  size_t bareHandles_ = 0;  // what a bare load and free leave
  uint64_t bareHeapBytes_ = 0;
};

// True while the module loaded from file is still in the process.
bool StillLoaded(const std::string& file);

}  // namespace workbench
