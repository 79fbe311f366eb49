// Loads the built module (hdcorvid.dll or libhdcorvid.so) and finds its two exports, as a
// host does.
#pragma once

#include <string>

#include "hdcorvid/plugin.h"

namespace sim {

class ModuleLibrary {
 public:
  // Loads path; error() tells why when loaded() is false.
  explicit ModuleLibrary(const std::string& path);
  ModuleLibrary(const ModuleLibrary&) = delete;
  ModuleLibrary& operator=(const ModuleLibrary&) = delete;
  ~ModuleLibrary();

  bool loaded() const { return getObjectFactory_ != nullptr && canUnloadModule_ != nullptr; }
  const std::string& error() const { return error_; }

  hdcorvid::GetObjectFactoryProc getObjectFactory() const { return getObjectFactory_; }
  hdcorvid::CanUnloadModuleProc canUnloadModule() const { return canUnloadModule_; }

 private:
  void* FindExport(const char* name);

  void* handle_ = nullptr;
  std::string error_;
  hdcorvid::GetObjectFactoryProc getObjectFactory_ = nullptr;
  hdcorvid::CanUnloadModuleProc canUnloadModule_ = nullptr;
};

}  // namespace sim
