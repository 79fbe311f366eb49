/*
 * Loads a subscriber module with the platform's loader, looks up its one export and puts a failure
 * into words for the user. The constructor does this in a fixed order: full path, load, export
 * lookup; it leaves either create_ set or error_ filled. WhyNotLoaded explains a failed load by
 * looking at the file itself, NoExport a missing entry point. Once a load succeeded the handle is
 * kept even if the export is missing, so the destructor frees the module then too.
 */
#include "workbench/subscriber_module_library.h"

#include "workbench/pe_image.h"

#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace workbench {
namespace {

// LoadLibrary looks for a bare name in the program's folder first, dlopen in the library
// path only: a full path keeps both to the file the user named.
std::string FromCurrentDirectory(const std::string& path) {
#if defined(_WIN32)
  char full[MAX_PATH * 4];
  const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  // On success the length leaves out the NUL; a buffer that is too small gives the size needed
  // instead, so either failure falls back to the path as given.
  return length == 0 || length >= sizeof full ? path : std::string(full, length);
#else
  // "m.so" becomes "./m.so", while "lib/m.so" stays, as dlopen takes a name with a slash as a
  // path.
  return path.find('/') == std::string::npos ? "./" + path : path;
#endif
}

#if defined(_WIN32)

bool FileExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A DLL the loader would find for a module in folder: there, or on the search path.
bool Findable(const std::string& name, const std::string& folder) {
  if (FileExists(folder + "\\" + name)) return true;
  char found[MAX_PATH];
  // A found path longer than the buffer still counts, as SearchPathA then returns the size it
  // needs, which is not 0.
  return SearchPathA(nullptr, name.c_str(), nullptr, sizeof found, found, nullptr) != 0;
}

// Why LoadLibrary refused file (error), in words.
std::string WhyNotLoaded(const std::string& file, DWORD error) {
  const std::string code = " (LoadLibrary error " + std::to_string(error) + ")";
  // From the plainest cause to the least certain: the first that fits is the answer.
  if (!FileExists(file)) return "there is no such file" + code;
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(file, &bytes)) return "the file cannot be read" + code;
  const PeImage image = ReadPeImage(bytes);
  if (!image.problem.empty()) return "it is " + image.problem + code;
  const size_t slash = file.find_last_of("\\/");
  const std::string folder = slash == std::string::npos ? "." : file.substr(0, slash);
  std::string missing;
  for (const std::string& name : image.imports) {
    if (!Findable(name, folder)) missing += (missing.empty() ? "" : ", ") + name;
  }
  if (!missing.empty()) {
    return "it imports DLLs that cannot be found beside it or on the search path: " + missing +
           " (put them beside the module, or link their code in: mingw -static, MSVC /MT)" + code;
  }
  if (error == ERROR_PROC_NOT_FOUND) {
    return "a DLL it imports lacks a function the module needs" + code;
  }
  return "the loader refused it (its DllMain may have failed, or a DLL it imports could not "
         "be loaded)" +
         code;
}

#else

// Why dlopen refused file, in words before the loader's own.
std::string WhyNotLoaded(const std::string& file, const char* loader) {
  const std::string own = std::string(" (") + (loader != nullptr ? loader : "dlopen failed") + ")";
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(file, &bytes)) return "there is no such file, or it cannot be read" + own;
  if (bytes.size() >= 4 && bytes[0] == 0x7f && bytes[1] == 'E' && bytes[2] == 'L' &&
      bytes[3] == 'F') {
    return "the loader refused it" + own;
  }
  if (bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z') {
    return "it is a Windows image: this workbench is the Linux build" + own;
  }
  std::string problem = ReadPeImage(bytes).problem;
  // The reader words its problem for Windows; 5 is the length of "a DLL", the text replaced.
  const size_t dll = problem.find("a DLL");
  if (dll != std::string::npos) problem.replace(dll, 5, "a shared object");
  return "it is " + problem + own;
}

#endif

// How to export the entry point, with what a module exports instead when it is decorated.
std::string NoExport(const std::string& decorated) {
  const std::string name = hdcorvid::kCreateSubscriberExport;
  return "it exports no " + name +
         (decorated.empty() ? "" : " (only the decorated " + decorated + ")") +
         ": export the undecorated name of the __stdcall function: write "
         "HDCORVID_EXPORT_CREATE_SUBSCRIBER; beside its definition (hdcorvid/subscriber_module.h), "
         "or with MSVC link with /EXPORT:" +
         name + " (or list " + name + " under EXPORTS in a .def file), with mingw list " + name +
         " = " + name + "@20 in the module's .def file";
}

}  // namespace

SubscriberModuleLibrary::SubscriberModuleLibrary(const std::string& path)
    : file_(FromCurrentDirectory(path)) {
  const std::string& file = file_;
#if defined(_WIN32)
  handle_ = reinterpret_cast<void*>(LoadLibraryA(file.c_str()));
  if (handle_ == nullptr) {
    // GetLastError is read before WhyNotLoaded runs, whose own file checks would overwrite it.
    error_ = WhyNotLoaded(file, GetLastError());
    return;
  }
  void* address = reinterpret_cast<void*>(
      GetProcAddress(static_cast<HMODULE>(handle_), hdcorvid::kCreateSubscriberExport));
#else
  // RTLD_NOW makes an unresolved symbol fail here, with a reason, instead of at the first call
  // that needs it.
  handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    error_ = WhyNotLoaded(file, dlerror());
    return;
  }
  void* address = dlsym(handle_, hdcorvid::kCreateSubscriberExport);
#endif
  if (address == nullptr) {
    std::string decorated;
#if defined(_WIN32)
    // The 20 counts the bytes of stack arguments in __stdcall names; MSVC writes the leading
    // underscore, mingw leaves it out.
    for (const char* name : {"_hdcorvidCreateSubscriber@20", "hdcorvidCreateSubscriber@20"}) {
      if (decorated.empty() && GetProcAddress(static_cast<HMODULE>(handle_), name) != nullptr) {
        decorated = name;
      }
    }
#endif
    error_ = NoExport(decorated);
    return;
  }
  create_ = reinterpret_cast<hdcorvid::CreateSubscriberProc>(address);
}

SubscriberModuleLibrary::~SubscriberModuleLibrary() {
  // Unloading would take away the code that a living object's methods point to.
  if (handle_ == nullptr || keepLoaded_) return;
#if defined(_WIN32)
  FreeLibrary(static_cast<HMODULE>(handle_));
#else
  dlclose(handle_);
#endif
}

}  // namespace workbench
