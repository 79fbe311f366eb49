// The hdcorvid module the recorder stands in front of: the one in the recorder's own folder,
// loaded at the first call of an entry point and kept for the life of the process.
#pragma once

#include <string>

#include "hdcorvid/plugin.h"

namespace hdcorvid_recorder {

struct ModuleEntryPoints {
  hdcorvid::GetObjectFactoryProc getObjectFactory = nullptr;
  hdcorvid::CanUnloadModuleProc canUnloadModule = nullptr;
  std::string error;  // why they are null
};

// Thread-safe; loads once.
const ModuleEntryPoints& Module();

}  // namespace hdcorvid_recorder
