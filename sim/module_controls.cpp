#include "sim/module_controls.h"

#if defined(_WIN32)

namespace sim {

// Writes why without a check, so it must not be null; the same holds for the other build below.
bool FindModuleControls(const ModuleLibrary&, ModuleControls*, std::string* why) {
  *why = "the Windows build has no POSIX stand-in";
  return false;
}

}  // namespace sim

#else

#include <dlfcn.h>

#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/test_controls_handover.h"

namespace {

// Every handover so far, from the program's own stand-in and from each library loaded.
std::mutex& HandoversMutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<HdcorvidTestControls>& Handovers() {
  static std::vector<HdcorvidTestControls> handovers;
  return handovers;
}

// The load address of the object that holds address, or null.
const void* ObjectBase(const void* address) {
  Dl_info info{};
  return address != nullptr && dladdr(address, &info) != 0 ? info.dli_fbase : nullptr;
}

// The file of the object that holds address, or empty.
std::string ObjectFile(const void* address) {
  Dl_info info{};
  if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  return info.dli_fname;
}

std::string Folder(const std::string& file) {
  const size_t slash = file.find_last_of('/');
  return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

// A library standing in the module's place (the recorder) loads libhdcorvid.so from its own
// folder; that library's controls are the module's.
bool IsModuleBeside(const std::string& standIn, const std::string& handedFile) {
  constexpr char kModuleFile[] = "libhdcorvid.so";
  const std::string folder = Folder(standIn);
  return !standIn.empty() && handedFile == folder + kModuleFile && handedFile != standIn;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void hdcorvidAcceptTestControls(
    const HdcorvidTestControls* controls) {
  static_assert(
      std::is_same_v<HdcorvidAcceptTestControlsProc, decltype(&hdcorvidAcceptTestControls)>);
  std::lock_guard<std::mutex> hold(HandoversMutex());
  Handovers().push_back(*controls);
}

namespace sim {

bool FindModuleControls(const ModuleLibrary& module, ModuleControls* controls, std::string* why) {
  // The types are those of the handover, the declarations the module was built with.
  static_assert(std::is_same_v<decltype(controls->outstandingHeapBlocks),
                               decltype(HdcorvidTestControls::outstandingHeapBlocks)>);
  static_assert(std::is_same_v<decltype(controls->heapAllocationCount),
                               decltype(HdcorvidTestControls::heapAllocationCount)>);
  static_assert(std::is_same_v<decltype(controls->failHeapAllocation),
                               decltype(HdcorvidTestControls::failHeapAllocation)>);
  static_assert(std::is_same_v<decltype(controls->setRuntimeCheckReportHook),
                               decltype(HdcorvidTestControls::setRuntimeCheckReportHook)>);
  const void* factory = reinterpret_cast<const void*>(module.getObjectFactory());
  const void* library = ObjectBase(factory);
  if (library == nullptr) {
    *why = "the module's file is unknown";
    return false;
  }
  // A stand-in loads the module when first asked; asking whether it can unload is harmless.
  module.canUnloadModule()();
  const std::string libraryFile = ObjectFile(factory);
  std::lock_guard<std::mutex> hold(HandoversMutex());
  for (const HdcorvidTestControls& handed : Handovers()) {
    const void* handedFrom = reinterpret_cast<const void*>(handed.outstandingHeapBlocks);
    if (ObjectBase(handedFrom) != library && !IsModuleBeside(libraryFile, ObjectFile(handedFrom))) {
      continue;
    }
    controls->outstandingHeapBlocks = handed.outstandingHeapBlocks;
    controls->heapAllocationCount = handed.heapAllocationCount;
    controls->failHeapAllocation = handed.failHeapAllocation;
    controls->setRuntimeCheckReportHook = handed.setRuntimeCheckReportHook;
    why->clear();
    return true;
  }
  *why =
      "the module handed over no test controls when it was loaded (not built with the "
      "POSIX stand-in, or this program does not export hdcorvidAcceptTestControls)";
  return false;
}

}  // namespace sim

#endif
