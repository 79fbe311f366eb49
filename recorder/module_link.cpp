#include "recorder/module_link.h"

#include <mutex>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace hdcorvid_recorder {
namespace {

#if defined(_WIN32)
constexpr wchar_t kModuleName[] = L"hdcorvid.dll";

ModuleEntryPoints Load() {
  ModuleEntryPoints entry;
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&Module), &self)) {
    entry.error = "the recorder cannot find its own file";
    return entry;
  }
  std::vector<wchar_t> path(32768);
  const DWORD length = GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size()));
  if (length == 0 || length >= path.size()) {
    entry.error = "the recorder cannot find its own file";
    return entry;
  }
  std::wstring folder(path.data(), length);
  folder.erase(folder.find_last_of(L"\\/") + 1);
  HMODULE module = LoadLibraryW((folder + kModuleName).c_str());
  if (module == nullptr) {
    entry.error = "hdcorvid.dll beside the recorder cannot be loaded (error " +
                  std::to_string(GetLastError()) + ")";
    return entry;
  }
  entry.getObjectFactory = reinterpret_cast<hdcorvid::GetObjectFactoryProc>(
      reinterpret_cast<void*>(GetProcAddress(module, "zelGetObjectFactory")));
  entry.canUnloadModule = reinterpret_cast<hdcorvid::CanUnloadModuleProc>(
      reinterpret_cast<void*>(GetProcAddress(module, "zelCanUnloadModule")));
  if (entry.getObjectFactory == nullptr || entry.canUnloadModule == nullptr) {
    entry.getObjectFactory = nullptr;
    entry.canUnloadModule = nullptr;
    entry.error = "hdcorvid.dll beside the recorder lacks an entry point";
  }
  return entry;
}
#else
constexpr char kModuleName[] = "libhdcorvid.so";

ModuleEntryPoints Load() {
  ModuleEntryPoints entry;
  Dl_info self{};
  if (dladdr(reinterpret_cast<void*>(&Module), &self) == 0 || self.dli_fname == nullptr) {
    entry.error = "the recorder cannot find its own file";
    return entry;
  }
  std::string folder = self.dli_fname;
  const size_t slash = folder.find_last_of('/');
  folder = slash == std::string::npos ? "./" : folder.substr(0, slash + 1);
  void* module = dlopen((folder + kModuleName).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    entry.error = std::string(kModuleName) + " beside the recorder cannot be loaded: " + dlerror();
    return entry;
  }
  entry.getObjectFactory =
      reinterpret_cast<hdcorvid::GetObjectFactoryProc>(dlsym(module, "zelGetObjectFactory"));
  entry.canUnloadModule =
      reinterpret_cast<hdcorvid::CanUnloadModuleProc>(dlsym(module, "zelCanUnloadModule"));
  if (entry.getObjectFactory == nullptr || entry.canUnloadModule == nullptr) {
    entry.getObjectFactory = nullptr;
    entry.canUnloadModule = nullptr;
    entry.error = std::string(kModuleName) + " beside the recorder lacks an entry point";
  }
  return entry;
}
#endif

}  // namespace

const ModuleEntryPoints& Module() {
  static const ModuleEntryPoints entry = Load();
  return entry;
}

}  // namespace hdcorvid_recorder
