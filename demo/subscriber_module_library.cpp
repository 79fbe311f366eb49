/*
 * Opens a subscriber module and looks up its one export, in that order, stopping at the first step
 * that fails with the reason in error_. The export's address is stored last, so loaded() is true
 * once both steps have succeeded. The destructor goes by the handle instead, so a library that
 * opened but lacks the export is unloaded as well.
 */
#include "demo/subscriber_module_library.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace demo {
namespace {

// LoadLibrary looks for a bare name in the program's folder first, dlopen in the library
// path only: a full path keeps both to the file the user named.
std::string FromCurrentDirectory(const std::string& path) {
#if defined(_WIN32)
  char full[MAX_PATH * 4];
  const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  // Zero means failure, and a length of at least the buffer's size means the path did not fit;
  // both leave the path as given.
  return length == 0 || length >= sizeof full ? path : std::string(full, length);
#else
  // "plugin.so" becomes "./plugin.so"; "lib/plugin.so" has a slash, which dlopen already takes as
  // a path.
  return path.find('/') == std::string::npos ? "./" + path : path;
#endif
}

}  // namespace

SubscriberModuleLibrary::SubscriberModuleLibrary(const std::string& path) {
  const std::string file = FromCurrentDirectory(path);
#if defined(_WIN32)
  handle_ = reinterpret_cast<void*>(LoadLibraryA(file.c_str()));
  if (handle_ == nullptr) {
    error_ = "LoadLibrary failed with error " + std::to_string(GetLastError());
    return;
  }
  void* address = reinterpret_cast<void*>(
      GetProcAddress(static_cast<HMODULE>(handle_), hdcorvid::kCreateSubscriberExport));
#else
  handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    error_ = dlerror();
    return;
  }
  void* address = dlsym(handle_, hdcorvid::kCreateSubscriberExport);
#endif
  if (address == nullptr) {
    error_ = std::string("it exports no ") + hdcorvid::kCreateSubscriberExport +
             " (a __stdcall function: list it in the module's .def file as " +
             hdcorvid::kCreateSubscriberExport + " = " + hdcorvid::kCreateSubscriberExport + "@20)";
    return;
  }
  create_ = reinterpret_cast<hdcorvid::CreateSubscriberProc>(address);
}

SubscriberModuleLibrary::~SubscriberModuleLibrary() {
  if (handle_ == nullptr || keepLoaded_) return;
#if defined(_WIN32)
  FreeLibrary(static_cast<HMODULE>(handle_));
#else
  dlclose(handle_);
#endif
}

}  // namespace demo
