// The allocation-failure sweep: each scenario runs once as it is, then with its N-th
// allocation failing for N = 1, 2, ... until a run makes no N-th allocation, either from the
// host's allocator or from the module's own heap (the POSIX stand-in's, Linux only). Every
// run must survive: no problem in its steps (a step either gives what it gives without the
// injected failure, with its full effect, or, once, fails with a failure result and no
// effect), the host balanced, the module heap's blocks back where they were, no runtime-check
// report and zelCanUnloadModule 0 at its end. The runs' demo output is suppressed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sim/host.h"
#include "sim/module_library.h"

namespace scenarios {

enum class SweepKind { kHostAllocator, kModuleHeap };

struct SweepScenario {
  std::string name;
  std::function<void(sim::Host&)> run;  // runs the scenario against a fresh host
};

// Prints "NAME, SWEEP: N failure points, all survived" for each scenario and kind, in that
// order, and a "PROBLEM:" line for each violation; returns false when there was one.
// runtimeCheckReports counts the module's runtime-check reports the host has seen so far.
bool RunSweeps(const sim::ModuleLibrary& module, const std::vector<SweepScenario>& scenarios,
               const std::vector<SweepKind>& kinds,
               const std::function<int()>& runtimeCheckReports);

}  // namespace scenarios
