// The module-wide count of live objects (factories, plug-ins, wrappers).
#pragma once

#include <stdint.h>

namespace hdcorvid {

// Interlocked; any thread.
void IncrementModuleObjectCount() noexcept;
void DecrementModuleObjectCount() noexcept;
int32_t ModuleObjectCount() noexcept;

}  // namespace hdcorvid
