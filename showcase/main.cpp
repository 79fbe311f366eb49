// A host that loads hdcorvid through its two exports, as a real host does, and reports
// what the module did with the simulated host and Corvid. Exits 1 when anything is off,
// 2 for a wrong command line or a scenario file that cannot be read. A command line with an
// option of the workbench's (--subscriber-module, ...) is handed over to the workbench
// (workbench/command_line.h), the hdcorvid module given as MODULE.
#include <stdio.h>
#include <stdlib.h>

#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/file_text.h"
#include "client/runtime_checks.h"
#include "scenario/builtin_scenarios.h"
#include "scenario/report.h"
#include "scenario/runner.h"
#include "scenario/scenario.h"
#include "scenario/sweep.h"
#include "sim/host.h"
#include "sim/module_library.h"
#include "workbench/command_line.h"
#include "zel/rtl/error_handling/result_codes.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <limits.h>
#include <unistd.h>
#endif

namespace {

namespace result = zel::result;
using namespace scenarios;
using namespace client;

// "built-in scenario (scenario/builtin/NAME.txt)": where a built-in scenario's text is from.
std::string BuiltinSource(const BuiltinScenario& scenario) {
  return std::string("built-in scenario (scenario/builtin/") + scenario.name + ".txt)";
}

// A scenario under the name of where its text came from.
void RunText(const sim::ModuleLibrary& module, sim::Host& host, const std::string& source,
             const Scenario& scenario) {
  RunScenario(module, scenario, "Scenario: " + source, host);
}

void Usage(FILE* to, const char* program) {
  fprintf(to,
          "usage: %s [MODULE] [--sweep [host|heap|both]] [--scenario FILE] [SCENARIO...]\n"
          "       %s [MODULE] --subscriber-module PATH --scenario FILE [OPTION...]\n"
          "  MODULE           the hdcorvid module; by default the one beside this program\n"
          "  --scenario FILE  runs the scenario FILE describes (docs/scenario-format.md)\n"
          "  SCENARIO         runs a built-in scenario by name; \"all\" runs every one\n"
          "  --sweep          runs each scenario (with no SCENARIO or FILE, every built-in one)\n"
          "                   again with its 1st, 2nd, ... allocation failing, from the host\n"
          "                   allocator, the module's heap (Linux only) or both (the default),\n"
          "                   and prints one line per scenario and sweep\n"
          "With --subscriber-module it runs the workbench, hdcorvid-workbench, with MODULE as\n"
          "its hdcorvid module; hdcorvid-workbench --help lists the workbench's options.\n"
          "Exit status: 0 when nothing is off, 1 after a PROBLEM line, 2 for a wrong command\n"
          "line or scenario.\n"
          "With no SCENARIO or FILE, the built-in showcase runs. Built-in scenarios:",
          program, program);
  for (const BuiltinScenario& scenario : kBuiltinScenarios) fprintf(to, " %s", scenario.name);
  fputs("\n", to);
}

// The sweeps --sweep KIND asks for; "both" (or no KIND) leaves out the module heap's where
// the build has no POSIX stand-in.
std::vector<SweepKind> SweepKinds(const std::string& kind) {
  if (kind == "host") return {SweepKind::kHostAllocator};
  if (kind == "heap") return {SweepKind::kModuleHeap};
#if defined(_WIN32)
  return {SweepKind::kHostAllocator};
#else
  return {SweepKind::kHostAllocator, SweepKind::kModuleHeap};
#endif
}

// What the command line asks for; exitCode is set when the demo is to stop at once.
struct Request {
  std::string module;
  std::optional<std::vector<SweepKind>> sweep;
  std::vector<size_t> scenarios;   // indexes into kBuiltinScenarios, in the order to run them
  std::vector<Scenario> builtins;  // every built-in scenario parsed, in kBuiltinScenarios' order
  std::optional<std::string> scenarioFile;
  std::optional<Scenario> fileScenario;
  std::optional<int> exitCode;
};

bool IsScenarioName(const std::string& name) {
  if (name == "all") return true;
  for (const BuiltinScenario& scenario : kBuiltinScenarios) {
    if (name == scenario.name) return true;
  }
  return false;
}

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// The line a refused value prints before the usage: the option, the value, what is allowed.
std::string Refused(const std::string& option, const std::string& value,
                    const std::string& allowed) {
  return option + " " + Quoted(value) + " refused: allowed is " + allowed;
}

std::string MissingValue(const std::string& option, const std::string& allowed) {
  return option + " without its value: allowed is " + allowed;
}

// hostsim's own options, then the workbench's, which it hands over.
std::string AllowedOptions() {
  return "--help, --scenario FILE, --sweep [host|heap|both], --subscriber-module PATH, " +
         workbench::WorkbenchOptionNames();
}

std::string ScenarioNames() {
  std::string names = "all";
  for (const BuiltinScenario& scenario : kBuiltinScenarios)
    names += std::string(", ") + scenario.name;
  return names;
}

// Reads --sweep and the kind after it, if one follows.
std::optional<std::string> ReadSweep(int argc, char** argv, int* i, Request& request) {
  if (request.sweep)
    return std::string("--sweep given twice: allowed is one --sweep [host|heap|both]");
  const std::string kind = *i + 1 < argc ? argv[*i + 1] : "";
  request.sweep = SweepKinds(kind);
  if (kind == "host" || kind == "heap" || kind == "both") ++*i;
  return std::nullopt;
}

std::optional<std::string> ReadScenarioOption(int argc, char** argv, int* i, Request& request) {
  if (*i + 1 >= argc) return MissingValue("--scenario", "the path of a scenario file");
  const char* file = argv[++*i];
  if (request.scenarioFile) {
    return Refused("--scenario", file,
                   "one scenario file, and " + Quoted(*request.scenarioFile) + " came first");
  }
  request.scenarioFile = file;
  return std::nullopt;
}

// Reads the arguments in order; the refusal's line at the first wrong one. A command line with
// a workbench option never comes here: main hands it over first.
std::optional<std::string> ReadArguments(int argc, char** argv, Request& request,
                                         std::vector<std::string>& names) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    std::optional<std::string> refusal;
    if (argument == "--scenario") {
      refusal = ReadScenarioOption(argc, argv, &i, request);
    } else if (argument == "--sweep") {
      refusal = ReadSweep(argc, argv, &i, request);
    } else if (argument.compare(0, 1, "-") == 0) {
      refusal = "unknown option " + Quoted(argument) + ": allowed are " + AllowedOptions();
    } else if (request.module.empty() && names.empty() && !IsScenarioName(argument)) {
      request.module = argument;
    } else if (IsScenarioName(argument)) {
      names.push_back(argument);
    } else {
      refusal = "unknown scenario " + Quoted(argument) + ": allowed are " + ScenarioNames();
    }
    if (refusal) return refusal;
  }
  return std::nullopt;
}

bool AsksForHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help" || argument == "-h") return true;
  }
  return false;
}

// --help: usage and 0. A refused argument (an unknown name or option, a missing or wrong
// value): one line saying why, the usage, exit code 2.
Request ReadCommandLine(int argc, char** argv) {
  Request request;
  if (AsksForHelp(argc, argv)) {
    Usage(stdout, argv[0]);
    request.exitCode = 0;
    return request;
  }
  std::vector<std::string> names;
  if (std::optional<std::string> refusal = ReadArguments(argc, argv, request, names)) {
    fprintf(stderr, "hostsim: %s\n", refusal->c_str());
    Usage(stderr, argv[0]);
    request.exitCode = 2;
    return request;
  }
  for (const std::string& name : names) {
    for (size_t i = 0; i < std::size(kBuiltinScenarios); ++i) {
      if (name == "all" || name == kBuiltinScenarios[i].name) request.scenarios.push_back(i);
    }
  }
  if (request.module.empty()) request.module = workbench::ModuleBesideProgram();
  if (names.empty() && !request.scenarioFile && request.sweep) {
    for (size_t i = 0; i < std::size(kBuiltinScenarios); ++i) request.scenarios.push_back(i);
  } else if (names.empty() && !request.scenarioFile) {
    request.scenarios.push_back(0);  // the showcase
  }
  return request;
}

// Parses every built-in scenario; a failure is reported as SOURCE:LINE and exit code 2.
void ParseBuiltins(Request& request) {
  for (const BuiltinScenario& builtin : kBuiltinScenarios) {
    try {
      request.builtins.push_back(ParseScenario(builtin.text));
    } catch (const ScenarioError& error) {
      fprintf(stderr, "%s:%d: %s\n", BuiltinSource(builtin).c_str(), error.line(), error.what());
      request.exitCode = 2;
      return;
    }
  }
}

// Module subscribers need the workbench: FILE:LINE and exit code 2.
void CheckModuleSubscribers(Request& request) {
  for (const SubscriberDef& subscriber : request.fileScenario->subscribers) {
    if (!subscriber.fromModule) continue;
    fprintf(stderr,
            "%s:%d: subscriber %s comes from a subscriber module: name it with "
            "--subscriber-module PATH\n",
            request.scenarioFile->c_str(), subscriber.line, subscriber.name.c_str());
    request.exitCode = 2;
    return;
  }
}

// Reads and parses the scenario file; a failure is reported as FILE:LINE and exit code 2.
void ReadScenarioFile(Request& request) {
  const std::string& path = *request.scenarioFile;
  std::optional<std::string> text = client::ReadWholeFile(path);
  if (!text) {
    fprintf(stderr, "%s: cannot read the scenario file\n", path.c_str());
    request.exitCode = 2;
    return;
  }
  try {
    request.fileScenario = ParseScenario(*text);
  } catch (const ScenarioError& error) {
    fprintf(stderr, "%s:%d: %s\n", path.c_str(), error.line(), error.what());
    request.exitCode = 2;
  }
}

// The sweeps the request asks for, over its scenarios; 0 when every run survived.
int Sweep(const Request& request) {
  sim::ModuleLibrary module(request.module);
  if (!module.loaded()) {
    printf("PROBLEM: %s\n", module.error().c_str());
    return 1;
  }
  std::vector<SweepScenario> scenarios;
  for (size_t index : request.scenarios) {
    const BuiltinScenario& builtin = kBuiltinScenarios[index];
    scenarios.push_back({builtin.name, [&module, &request, &builtin, index](sim::Host& host) {
                           RunText(module, host, BuiltinSource(builtin), request.builtins[index]);
                         }});
  }
  if (request.fileScenario) {
    scenarios.push_back({*request.scenarioFile, [&module, &request](sim::Host& host) {
                           RunText(module, host, *request.scenarioFile, *request.fileScenario);
                         }});
  }
  const bool survived =
      RunSweeps(module, scenarios, *request.sweep, [] { return RuntimeCheckReports(); });
  return survived ? 0 : 1;
}

// A command line for the workbench: any option only the workbench takes.
bool AsksForWorkbench(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (workbench::IsWorkbenchOption(argv[i])) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (AsksForWorkbench(argc, argv)) {
    return workbench::WorkbenchMain(argc, argv, workbench::CommandForm::kHostsim);
  }
  Request request = ReadCommandLine(argc, argv);
  if (!request.exitCode) ParseBuiltins(request);
  if (!request.exitCode && request.scenarioFile) ReadScenarioFile(request);
  if (!request.exitCode && request.fileScenario) CheckModuleSubscribers(request);
  if (request.exitCode) return *request.exitCode;

  InstallRuntimeCheckCounter();
  if (request.sweep) return Sweep(request);
  printf("hdcorvid demo host: loading %s\n", request.module.c_str());
  bool unloadable = false;
  {
    sim::ModuleLibrary module(request.module);
    if (!module.loaded()) {
      printf("PROBLEM: %s\n", module.error().c_str());
      return 1;
    }
    printf("zelCanUnloadModule before any object: %d\n", module.canUnloadModule()());
    Expect(module.canUnloadModule()() == result::kNoError, "a fresh module must be unloadable");
    for (size_t index : request.scenarios) {
      sim::Host host;
      RunText(module, host, BuiltinSource(kBuiltinScenarios[index]), request.builtins[index]);
    }
    if (request.fileScenario) {
      sim::Host host;
      RunText(module, host, *request.scenarioFile, *request.fileScenario);
    }
    zel::ResultCode canUnload = module.canUnloadModule()();
    printf("\nzelCanUnloadModule after every object was released: %d\n", canUnload);
    unloadable = canUnload == result::kNoError;
    Expect(unloadable, "the module still has live objects");
  }
  printf("Runtime-check reports raised by the module: %d\n", RuntimeCheckReports());
  Expect(RuntimeCheckReports() == 0, "the module reported failed runtime checks");
  if (Problems() == 0) {
    puts("Result: every host allocator is balanced and the module can unload.");
    return 0;
  }
  printf("Result: %d problem(s); see the PROBLEM lines above.\n", Problems());
  return 1;
}
