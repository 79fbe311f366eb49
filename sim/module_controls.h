// The test controls of the POSIX stand-in (platform/testing.h) inside the loaded module:
// its heap's block counts and injected failures, and its runtime-check report hook. The
// module is built with its own copy of the stand-in and exports only its two entry points;
// it hands the controls over to the loading program as it is loaded
// (platform/test_controls_handover.h), and programs that link this file accept them. Linux
// only.
#pragma once

#include <stdint.h>

#include <string>

#include "sim/module_library.h"

namespace sim {

struct ModuleControls {
  int64_t (*outstandingHeapBlocks)() = nullptr;
  uint64_t (*heapAllocationCount)() = nullptr;
  void (*failHeapAllocation)(uint64_t nth) = nullptr;
  void (*setRuntimeCheckReportHook)(void (*hook)()) = nullptr;
};

// False, and why, when the module handed over no controls.
bool FindModuleControls(const ModuleLibrary& module, ModuleControls* controls, std::string* why);

}  // namespace sim
