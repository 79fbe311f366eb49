// The test controls of the POSIX stand-in (platform/testing.h) inside the loaded module:
// its heap's block counts and injected failures, and its runtime-check report hook. The
// module is built with its own copy of the stand-in and exports only its two entry points,
// so the controls are found in the library's symbol table. Linux only.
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

// False, and why, when the build has no stand-in or the library's symbols cannot be read.
bool FindModuleControls(const ModuleLibrary& module, ModuleControls* controls, std::string* why);

}  // namespace sim
