// Counts the runtime-check reports of the loaded module. On Windows a vectored exception
// handler sees code 0x42849FD0 from any module of the process. On Linux the shared library
// keeps its own copy of the platform layer, whose report hook is a local symbol: it is found
// in the library's symbol table (sim/module_controls.h) and set to a counter of this program.
#pragma once

#include <stdint.h>

#include <string>

#include "sim/module_library.h"

namespace soak {

// Starts counting the reports of the loaded module. False, with the reason in why, when the
// reports cannot be observed.
bool ObserveRuntimeCheckReports(const sim::ModuleLibrary& library, std::string* why);

// Reports seen since ObserveRuntimeCheckReports succeeded.
uint32_t RuntimeCheckReportsSeen();

}  // namespace soak
