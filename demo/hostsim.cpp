// A host that loads hdcorvid through its two exports, as a real host does, and reports
// what the module did with the simulated host and Corvid. Exits non-zero when anything
// is off.
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "corvid/corvid.h"
#include "hdcorvid/plugin.h"
#include "sim/host.h"
#include "sim/module_library.h"
#include "zel/rtl/error_handling/result_codes.h"
#include "zel/rtl/error_handling/result_text.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

namespace result = zel::result;

constexpr uint32_t kRuntimeCheckCode = 0x42849FD0u;

std::atomic<int> runtimeCheckReports{0};
int problems = 0;

#if defined(_WIN32)
LONG CALLBACK CountRuntimeCheck(EXCEPTION_POINTERS* info) {
  if (info->ExceptionRecord->ExceptionCode != kRuntimeCheckCode) return EXCEPTION_CONTINUE_SEARCH;
  ++runtimeCheckReports;
  return EXCEPTION_CONTINUE_EXECUTION;
}
#endif

std::string Hex(zel::ResultCode code) {
  char text[16];
  snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(code));
  return text;
}

void Expect(bool condition, const std::string& what) {
  if (condition) return;
  ++problems;
  printf("PROBLEM: %s\n", what.c_str());
}

// The code with the framework's text for it: "0x8000004c (Not found)". The texts are ASCII.
std::string Described(zel::ResultCode code) {
  std::string text = Hex(code) + " (";
  zel::wstring_t wide = zel::GetResultCodeText(code);
  for (uint32_t i = 0; i < wide.size(); ++i) text += static_cast<char>(wide[i]);
  return text + ")";
}

void ExpectResult(const char* operation, zel::ResultCode actual, zel::ResultCode expected) {
  printf("%s: %s\n", operation, Described(actual).c_str());
  Expect(actual == expected, std::string(operation) + " should give " + Described(expected));
}

// Prints the Corvid calls made since the last report and forgets them.
void ReportCorvidCalls(sim::Host& host, const char* when) {
  std::vector<std::string> calls = host.corvid.Calls();
  printf("Corvid calls %s:%s\n", when, calls.empty() ? " none" : "");
  for (const std::string& call : calls) printf("  %s\n", call.c_str());
  host.corvid.ClearCalls();
}

void ReportTraceLines(const sim::Host& host) {
  std::vector<sim::TraceLine> lines = host.tracer.Lines();
  printf("Trace lines received by the host:%s\n", lines.empty() ? " none" : "");
  for (const sim::TraceLine& line : lines) printf("  [%d] %s\n", line.level, line.text.c_str());
}

void ReportBalance(sim::Host& host) {
  std::string why;
  bool balanced = host.Balanced(&why);
  printf("Host allocator: %lld blocks outstanding; host objects %s\n",
         static_cast<long long>(host.allocator.OutstandingBlocks()),
         balanced ? "balanced" : "NOT balanced");
  Expect(balanced, "the simulated host is not balanced: " + why);
}

class Demo {
 public:
  explicit Demo(const sim::ModuleLibrary& module) : module_(module) {}

  zel::IObjectFactory* Factory(sim::Host& host) {
    zel::IObject* object = nullptr;
    ExpectResult("zelGetObjectFactory(0x7fdc049f)",
                 module_.getObjectFactory()(&host.services, hdcorvid::kPluginClassId, &object),
                 result::kNoError);
    return static_cast<zel::IObjectFactory*>(object);
  }

  void Lifecycle() {
    puts("\n== A plug-in is created, used and released");
    sim::Host host;
    zel::IObjectFactory* factory = Factory(host);
    if (factory == nullptr) return;
    printf("zelCanUnloadModule with the factory alive: %d\n", module_.canUnloadModule()());
    Expect(module_.canUnloadModule()() == result::kFalse, "the module must stay loaded");
    void* out = nullptr;
    ExpectResult("CreateInstance(IMessageSubscription)",
                 factory->CreateInstance(&host.services, hdcorvid::iid::kMessageSubscription, &out),
                 result::kNoError);
    printf("Factory Release: %u\n", factory->Release());
    ReportCorvidCalls(host, "while the plug-in was created");
    auto* plugin = static_cast<hdcorvid::IMessageSubscription*>(out);
    if (plugin == nullptr) return;
    void* secondary = nullptr;
    ExpectResult("QueryInterface(IPluginSecondary)",
                 plugin->QueryInterface(hdcorvid::iid::kPluginSecondary, &secondary),
                 result::kNoError);
    if (secondary != nullptr) {
      auto* second = static_cast<hdcorvid::IPluginSecondary*>(secondary);
      ExpectResult("SecondaryMethod", second->SecondaryMethod(nullptr), result::kNoError);
      printf("Release through IPluginSecondary: %u\n", second->Release());
    }
    printf("zelCanUnloadModule with the plug-in alive: %d\n", module_.canUnloadModule()());
    uint32_t count = plugin->Release();
    printf("Last Release of the plug-in: %u\n", count);
    Expect(count == 0, "the last Release should return 0");
    ReportCorvidCalls(host, "while the plug-in was torn down");
    Expect(host.corvid.LiveObjects().empty(), "the Corvid receiver was not disposed of");
    ReportTraceLines(host);
    ReportBalance(host);
  }

  // A creation that fails: the failure is traced and everything made is undone.
  void FailedCreation(const char* title, const std::function<void(sim::Host&)>& breakHost,
                      zel::ResultCode expected) {
    printf("\n== %s\n", title);
    sim::Host host;
    zel::IObjectFactory* factory = Factory(host);
    if (factory == nullptr) return;
    breakHost(host);
    void* out = &out;
    ExpectResult("CreateInstance(IMessageSubscription)",
                 factory->CreateInstance(&host.services, hdcorvid::iid::kMessageSubscription, &out),
                 expected);
    Expect(out == nullptr, "a failed creation must hand out null");
    factory->Release();
    ReportCorvidCalls(host, "during the failed creation");
    Expect(host.corvid.LiveObjects().empty(), "a Corvid object was left behind");
    ReportTraceLines(host);
    ReportBalance(host);
  }

 private:
  const sim::ModuleLibrary& module_;
};

struct Scenario {
  const char* name;
  std::function<void(Demo&)> run;
};

std::vector<Scenario> Scenarios() {
  return {
      {"lifecycle", [](Demo& demo) { demo.Lifecycle(); }},
      {"init-failure",
       [](Demo& demo) {
         demo.FailedCreation(
             "Corvid refuses to finish the receiver: initialisation fails",
             [](sim::Host& host) { host.corvid.FailOperation("FinishCreation", -1); },
             result::kUnspecifiedError);
       }},
      {"no-root",
       [](Demo& demo) {
         demo.FailedCreation(
             "The host has no Corvid root provider",
             [](sim::Host& host) {
               host.services.SetService(zel::iid::kCorvidRootProvider, nullptr);
             },
             result::kUnspecifiedError);
       }},
      {"no-allocator",
       [](Demo& demo) {
         demo.FailedCreation(
             "The host has no allocator",
             [](sim::Host& host) { host.services.SetService(zel::iid::kAllocator, nullptr); },
             result::kInterfaceNotSupported);
       }},
      {"no-tracer",
       [](Demo& demo) {
         demo.FailedCreation(
             "The host has no tracer",
             [](sim::Host& host) { host.services.SetService(zel::iid::kTracer, nullptr); },
             result::kInterfaceNotSupported);
       }},
      {"allocator-lost",
       [](Demo& demo) {
         demo.FailedCreation(
             "The allocator serves the plug-in's storage, then its second lookup fails",
             [](sim::Host& host) {
               host.services.FailLookup(zel::iid::kAllocator, result::kNotFound, 2);
             },
             result::kNotFound);
       }},
      {"out-of-memory",
       [](Demo& demo) {
         demo.FailedCreation(
             "The host allocator is exhausted",
             [](sim::Host& host) { host.allocator.FailAllocation(1); }, result::kOutOfMemory);
       }},
  };
}

int Usage(const char* program) {
  printf("usage: %s MODULE [SCENARIO...]\nscenarios (all when none is given):", program);
  for (const Scenario& scenario : Scenarios()) printf(" %s", scenario.name);
  puts("");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || strcmp(argv[1], "--help") == 0) return Usage(argv[0]);
  std::vector<Scenario> chosen;
  for (int i = 2; i < argc; ++i) {
    bool known = false;
    for (const Scenario& scenario : Scenarios()) {
      if (strcmp(argv[i], scenario.name) == 0) chosen.push_back(scenario), known = true;
    }
    if (!known) return Usage(argv[0]);
  }
  if (chosen.empty()) chosen = Scenarios();

#if defined(_WIN32)
  AddVectoredExceptionHandler(1, CountRuntimeCheck);
#endif
  printf("hdcorvid demo host: loading %s\n", argv[1]);
  bool unloadable = false;
  {
    sim::ModuleLibrary module(argv[1]);
    if (!module.loaded()) {
      printf("PROBLEM: %s\n", module.error().c_str());
      return 1;
    }
    printf("zelCanUnloadModule before any object: %d\n", module.canUnloadModule()());
    Expect(module.canUnloadModule()() == result::kNoError, "a fresh module must be unloadable");
    Demo demo(module);
    for (const Scenario& scenario : chosen) scenario.run(demo);
    zel::ResultCode canUnload = module.canUnloadModule()();
    printf("\nzelCanUnloadModule after every object was released: %d\n", canUnload);
    unloadable = canUnload == result::kNoError;
    Expect(unloadable, "the module still has live objects");
  }
  printf("Runtime-check reports raised by the module: %d\n", runtimeCheckReports.load());
  Expect(runtimeCheckReports.load() == 0, "the module reported failed runtime checks");
  if (problems == 0) {
    puts("Result: every host allocator is balanced and the module can unload.");
    return 0;
  }
  printf("Result: %d problem(s); see the PROBLEM lines above.\n", problems);
  return 1;
}
