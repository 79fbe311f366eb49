// A host built for the MSVC ABI (clang in MSVC mode, no C runtime) that loads the shipped
// hdcorvid.dll and drives it with host services, a Corvid and subscribers of its own,
// checking what the module does. Prints a line per failed check and one summary line; the
// exit code is 1 when a check failed.
//
// Built twice: finding the two exports with LoadLibraryW and GetProcAddress (the DLL's path
// from the command line, else hdcorvid.dll), and, with HDCORVID_LOAD_TIME_LINK defined,
// linked against hdcorvid.lib. Both install the SDK's runtime-check handler first and check
// every report it continued.
//
// With HDCORVID_UNHANDLED_REPORT defined (1: a creation with null host services, 2: a
// subscriber's Subscribe from inside its delivery) the host installs no handler and runs that
// one step: the module's report ends the process there, so it never prints "survived".
#include "checks.h"
#include "freestanding.h"
#include "hdcorvid/plugin.h"
#include "reports.h"
#include "scene.h"
#include "zel/rtl/error_handling/result_codes.h"

namespace {

namespace result = zel::result;

#if defined(HDCORVID_UNHANDLED_REPORT)
constexpr char kProgramName[] = "msvc-abi host (no report handler)";
#elif defined(HDCORVID_LOAD_TIME_LINK)
constexpr char kProgramName[] = "msvc-abi host (linked)";
#else
constexpr char kProgramName[] = "msvc-abi host";
#endif

struct Module {
  hdcorvid::GetObjectFactoryProc getObjectFactory = nullptr;
  hdcorvid::CanUnloadModuleProc canUnloadModule = nullptr;
  win32::Handle library = nullptr;  // null when linked at load time
};

#if defined(HDCORVID_LOAD_TIME_LINK)

bool OpenModule(Checks&, Module& module) {
  module.getObjectFactory = &zelGetObjectFactory;
  module.canUnloadModule = &zelCanUnloadModule;
  return true;
}

void CloseModule(Checks&, Module&) {}

#else

// The first argument of the command line (quotes removed), or hdcorvid.dll.
void ModulePath(wchar_t* path, uint32_t capacity) {
  const wchar_t* at = GetCommandLineW();
  while (*at == L' ' || *at == L'\t') ++at;
  if (*at == L'"') {
    for (++at; *at != 0 && *at != L'"'; ++at) {
    }
    if (*at == L'"') ++at;
  } else {
    while (*at != 0 && *at != L' ' && *at != L'\t') ++at;
  }
  while (*at == L' ' || *at == L'\t') ++at;
  const bool quoted = *at == L'"';
  if (quoted) ++at;
  uint32_t length = 0;
  for (; at[length] != 0 && length + 1 < capacity; ++length) {
    if (quoted ? at[length] == L'"' : (at[length] == L' ' || at[length] == L'\t')) break;
    path[length] = at[length];
  }
  path[length] = 0;
  if (length == 0) memcpy(path, L"hdcorvid.dll", sizeof L"hdcorvid.dll");
}

bool OpenModule(Checks& checks, Module& module) {
  wchar_t path[260];
  ModulePath(path, 260);
  module.library = LoadLibraryW(path);
  if (!checks.That(Text("LoadLibraryW(").Wide(path).Add(')'), module.library != nullptr,
                   Text("error ").Decimal(static_cast<int32_t>(GetLastError())).c_str())) {
    return false;
  }
  module.getObjectFactory = reinterpret_cast<hdcorvid::GetObjectFactoryProc>(
      GetProcAddress(module.library, "zelGetObjectFactory"));
  module.canUnloadModule = reinterpret_cast<hdcorvid::CanUnloadModuleProc>(
      GetProcAddress(module.library, "zelCanUnloadModule"));
  const bool found = module.getObjectFactory != nullptr && module.canUnloadModule != nullptr;
  return checks.That("GetProcAddress of zelGetObjectFactory and zelCanUnloadModule", found,
                     "not both");
}

void CloseModule(Checks& checks, Module& module) {
  checks.That("FreeLibrary", FreeLibrary(module.library) != 0, "failed");
}

#endif

// The class factory; any number of plug-ins are made from it, each with host services of its
// own.
zel::IObjectFactory* GetFactory(Checks& checks, const Module& module, Scene& scene) {
  zel::IObject* wrongClass = reinterpret_cast<zel::IObject*>(&scene);
  checks.Code("zelGetObjectFactory of another class", result::kNotImplemented,
              module.getObjectFactory(&scene.host.services, 0x12345678u, &wrongClass));
  checks.Pointer("zelGetObjectFactory of another class: factory", nullptr, wrongClass);
  zel::IObject* factory = nullptr;
  checks.Code("zelGetObjectFactory", result::kNoError,
              module.getObjectFactory(&scene.host.services, hdcorvid::kPluginClassId, &factory));
  if (factory == nullptr) return nullptr;
  void* same = nullptr;
  checks.Code("factory QueryInterface(IObjectFactory)", result::kNoError,
              factory->QueryInterface(zel::iid::kObjectFactory, &same));
  checks.Pointer("factory QueryInterface(IObjectFactory): the factory itself", factory, same);
  if (same != nullptr) {
    checks.Number("factory Release of that reference", 1, static_cast<int32_t>(factory->Release()));
  }
  void* unknown = &same;
  checks.Code("factory QueryInterface(0x12345678)", result::kInterfaceNotSupported,
              factory->QueryInterface(0x12345678u, &unknown));
  checks.Pointer("factory QueryInterface(0x12345678): out", nullptr, unknown);
  return static_cast<zel::IObjectFactory*>(factory);
}

#if defined(HDCORVID_UNHANDLED_REPORT)

// One step that raises a report, with no handler installed.
uint32_t Run() {
  Checks checks;
  Module module;
  if (!OpenModule(checks, module)) return 1;
  Scene* factoryScene = new Scene;
  zel::IObjectFactory* factory = GetFactory(checks, module, *factoryScene);
  if (factory == nullptr) return 1;
#if HDCORVID_UNHANDLED_REPORT == 1
  WriteOut("step: CreateInstance with null host services\n");
  void* out = nullptr;
  factory->CreateInstance(nullptr, hdcorvid::iid::kMessageSubscription, &out);
#else
  WriteOut("step: Subscribe from inside a delivery\n");
  CheckCallsFromInsideADelivery(checks, *factory, kProgramName);
#endif
  WriteOut("survived\n");
  CloseModule(checks, module);
  checks.PrintSummary(kProgramName);
  return 0;
}

#else

uint32_t Run() {
  Checks checks;
  if (!checks.That("InstallRuntimeCheckHandler", reports::Install(), "false")) {
    checks.PrintSummary(kProgramName);
    return 1;
  }
  checks.That("InstallRuntimeCheckHandler a second time", !reports::Install(), "true");
  Module module;
  if (!OpenModule(checks, module)) {
    checks.PrintSummary(kProgramName);
    return 1;
  }
  checks.Code("zelCanUnloadModule before anything", result::kNoError, module.canUnloadModule());
  Scene* factoryScene = new Scene;
  zel::IObjectFactory* factory = GetFactory(checks, module, *factoryScene);
  if (factory != nullptr) {
    checks.Code("zelCanUnloadModule with the factory", result::kFalse, module.canUnloadModule());
    // Failed creations first: one that gets past GetRoot leaves the module-wide Corvid root,
    // which field access reads, at its own host's Corvid; the road's creation sets it again.
    CheckFailedCreations(checks, *factory);
    CheckMessageRoad(checks, *factory);
    CheckCallsFromInsideADelivery(checks, *factory, kProgramName);
    // Last before the teardown: a lock left held ends the program there, every other check run.
    CheckStructuredExceptions(checks, *factory, kProgramName);
    checks.Code("zelCanUnloadModule with only the factory left", result::kFalse,
                module.canUnloadModule());
    checks.Number("factory Release", 0, static_cast<int32_t>(factory->Release()));
  }
  checks.Code("zelCanUnloadModule at the end", result::kNoError, module.canUnloadModule());
  CheckGivenBack(checks, "the factory's host", *factoryScene);
  delete factoryScene;
  CloseModule(checks, module);
  reports::Remove();
  checks.PrintSummary(kProgramName);
  return checks.failures() == 0 ? 0 : 1;
}

#endif

}  // namespace

// The entry point named to lld-link: there is no C runtime to call main.
extern "C" void __cdecl Start() {
  ExitProcess(Run());
}
