// Counts the runtime-check reports of the loaded module. On Windows a vectored exception
// handler sees code 0x42849FD0 from any module of the process. On Linux the shared library
// keeps its own copy of the platform layer, whose report hook is a local symbol: it is found
// in the library's symbol table and set to a counter of this program.
#pragma once

#include <stdint.h>

#include <string>

#include "hdcorvid/plugin.h"

namespace soak {

// Starts counting the reports of the module at path whose export getObjectFactory was
// found by loading it. False, with the reason in why, when the reports cannot be observed.
bool ObserveRuntimeCheckReports(const std::string& path,
                                hdcorvid::GetObjectFactoryProc getObjectFactory, std::string* why);

// Reports seen since ObserveRuntimeCheckReports succeeded.
uint32_t RuntimeCheckReportsSeen();

}  // namespace soak
