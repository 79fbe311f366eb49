/*
 * Loads a shared library, looks up its two entry points and unloads it again on destruction.
 * Failures do not throw: they leave a pointer null and add to the error text, from which the
 * caller learns the outcome. Pointers taken from the object must not be used after it is
 * destroyed.
 */
#include "sim/module_library.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace sim {

ModuleLibrary::ModuleLibrary(const std::string& path) {
#if defined(_WIN32)
  handle_ = reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
  if (handle_ == nullptr)
    error_ = "LoadLibrary failed with error " + std::to_string(GetLastError());
#else
  // RTLD_NOW makes an unresolved function fail here and not at its first call. RTLD_LOCAL keeps
  // the module's symbols from resolving those of libraries loaded later.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) error_ = dlerror();
#endif
  if (handle_ == nullptr) return;
  getObjectFactory_ =
      reinterpret_cast<hdcorvid::GetObjectFactoryProc>(FindExport("zelGetObjectFactory"));
  canUnloadModule_ =
      reinterpret_cast<hdcorvid::CanUnloadModuleProc>(FindExport("zelCanUnloadModule"));
}

ModuleLibrary::~ModuleLibrary() {
  // A library that loaded but lacks an export still has a handle and is unloaded here.
  if (handle_ == nullptr) return;
#if defined(_WIN32)
  FreeLibrary(static_cast<HMODULE>(handle_));
#else
  dlclose(handle_);
#endif
}

void* ModuleLibrary::FindExport(const char* name) {
#if defined(_WIN32)
  void* address = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
#else
  void* address = dlsym(handle_, name);
#endif
  // Appends, so that two missing exports are both named, separated by "; ".
  if (address == nullptr) error_ += std::string(error_.empty() ? "" : "; ") + "no export " + name;
  return address;
}

}  // namespace sim
