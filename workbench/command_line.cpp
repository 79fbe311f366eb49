/*
 * Turns a command line into one Request and then runs the workbench in one of five ways.
 * ReadArgument fills the Request one argument at a time, ReadCommandLine checks how the options
 * combine and only then reads the files, and WorkbenchMain chooses between sweep, child, fuzz,
 * in-process and supervised runs. The shared signal is Request::exitCode: once a step sets it, the
 * steps after it are skipped and WorkbenchMain returns it. The order of the tests in WorkbenchMain
 * matters, because several modes can be named on the same command line.
 */
#include "workbench/command_line.h"

#include <errno.h>
#include <stdlib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/file_text.h"
#include "client/runtime_checks.h"
#include "scenario/builtin_scenarios.h"
#include "scenario/scenario.h"
#include "workbench/fuzz_run.h"
#include "workbench/junit_report.h"
#include "workbench/lent_call_sweep.h"
#include "workbench/lent_failures.h"
#include "workbench/recorded_messages.h"
#include "workbench/run_record.h"
#include "workbench/run_seed.h"
#include "workbench/supervisor.h"
#include "workbench/workbench.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <limits.h>
#include <unistd.h>
#endif

namespace workbench {
namespace {

using scenarios::ParseScenario;
using scenarios::Scenario;
using scenarios::ScenarioError;
using scenarios::SubscriberDef;

// Everything the command line and its files yield. It is filled by the readers below and no longer
// changes once WorkbenchMain has settled the seed.
struct Request {
  std::string module;  // the hdcorvid module
  std::string scenarioFile;
  Scenario scenario;
  WorkbenchOptions options;
  // A marker that is not empty is what makes this process a child of a supervised run.
  ChildRole child;
  CommandForm form = CommandForm::kWorkbench;
  // Kept apart from options.seed because every 64-bit value, 0 included, is a seed a user may
  // give.
  bool seedGiven = false;
  bool fuzz = false;  // --fuzz or --fuzz-seconds
  // Empty while the work should go on. It becomes 0 after --help and 2 after a refusal or an
  // unusable file.
  std::optional<int> exitCode;
};

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// The name a refusal's line begins with: the program whose command line it is.
const char* ProgramName(CommandForm form) {
  return form == CommandForm::kHostsim ? "hostsim" : "hdcorvid-workbench";
}

// A wrong command line: one line saying why, the usage, exit status 2.
void WrongCommandLine(Request& request, const std::string& why, const char* program) {
  fprintf(stderr, "%s: %s\n", ProgramName(request.form), why.c_str());
  PrintWorkbenchUsage(stderr, program);
  request.exitCode = 2;
}

// The option, the value and what is allowed.
void Refuse(Request& request, const std::string& option, const std::string& value,
            const std::string& allowed, const char* program) {
  WrongCommandLine(request, option + " " + Quoted(value) + " refused: allowed is " + allowed,
                   program);
}

// Reads a decimal number within inclusive bounds. The first character must be a digit because
// strtoul itself would skip spaces and take a sign, turning "-1" into a huge value. "12x" fails as
// the end pointer stops at the x, and an empty text fails the digit test. A number too large for
// strtoul comes back as the largest unsigned long, which lies above the bounds used here.
std::optional<unsigned> Number(const char* text, unsigned least, unsigned most) {
  char* end = nullptr;
  const unsigned long value = strtoul(text, &end, 10);
  if (*text < '0' || *text > '9' || *end != '\0' || value < least || value > most) {
    return std::nullopt;
  }
  return static_cast<unsigned>(value);
}

// One row for each numeric option. The pointer to member lets ReadValued store into the right
// field without a branch for each name.
struct Numeric {
  const char* name;
  unsigned WorkbenchOptions::*target;
  // Both bounds are themselves allowed; --threads takes 1 as well as 64.
  unsigned least, most;

  std::string Allowed() const {
    return "a whole number from " + std::to_string(least) + " to " + std::to_string(most);
  }
};
// Zero is refused for --reload and --fuzz-seconds, since later code compares those two fields with
// 0 to tell whether the option is in use. --slow-ms is the row that does allow 0.
constexpr Numeric kNumerics[] = {{"--threads", &WorkbenchOptions::threads, 1, 64},
                                 {"--repeat", &WorkbenchOptions::repeat, 1, 100000},
                                 {"--timeout-ms", &WorkbenchOptions::timeoutMs, 1, 3600000},
                                 {"--slow-ms", &WorkbenchOptions::slowMs, 0, 3600000},
                                 {"--reload", &WorkbenchOptions::reload, 1, 1000},
                                 {"--fuzz-seconds", &WorkbenchOptions::fuzzSeconds, 1, 86400}};

struct Text {
  const char* name;
  std::string WorkbenchOptions::*target;
};
// Each of these may be repeated, and the last value wins, unlike the two options that go through
// ReadOnce.
constexpr Text kTexts[] = {{"--subscriber-module", &WorkbenchOptions::subscriberModule},
                           {"--dump-folder", &WorkbenchOptions::dumpFolder},
                           {"--junit", &WorkbenchOptions::junitFile},
                           {"--findings", &WorkbenchOptions::findingsFolder},
                           {"--child-failures", &WorkbenchOptions::failuresFile},
                           {"--messages", &WorkbenchOptions::messagesFile}};

// Serves IsWorkbenchOption alone; the effects of these flags are in ReadFlag and, for --fuzz, in
// ReadArgument. A new flag has to be added in both places.
constexpr const char* kFlags[] = {"--strict", "--trace-view", "--in-process",
                                  "--fuzz",   "--no-shake",   "--expect-recorded"};
// Options that one workbench process passes to another. Their values are taken as they come,
// without the range checks and refusals the user's options get.
constexpr const char* kChildOptions[] = {"--child-marker", "--child-resume-after", "--fail-call",
                                         "--child-deliveries"};
// The options a --fuzz run hands on to none of its runs: they are its own, or given anew.
constexpr const char* kFuzzRunsOwn[] = {"--fuzz-seconds", "--findings", "--scenario", "--junit",
                                        "--seed"};
constexpr unsigned kMostFuzzCount = 10000000;

// Each return assigns the field and yields true in one expression. --no-shake is tested last
// because it clears its field, so the same short form would return false.
bool ReadFlag(const std::string& argument, WorkbenchOptions& options) {
  if (argument == "--strict") return options.strict = true;
  if (argument == "--trace-view") return options.traceView = true;
  if (argument == "--in-process") return options.inProcess = true;
  if (argument == "--expect-recorded") return options.expectRecorded = true;
  if (argument != "--no-shake") return false;
  options.shake = false;
  return true;
}

// "--scenario FILE" and "--hdcorvid-module MODULE" are given once each.
void ReadOnce(const std::string& argument, const char* value, std::string& into, Request& request,
              const char* program) {
  // An empty string stands for "not given yet", which works because an empty value is refused. In
  // hostsim's form the module may already have come as a plain word, and then --hdcorvid-module is
  // refused as a second one.
  if (into.empty()) {
    into = value;
    if (into.empty()) Refuse(request, argument, value, "a path", program);
    return;
  }
  const char* what = argument == "--scenario" ? "one scenario file" : "one hdcorvid module";
  Refuse(request, argument, value, std::string(what) + ", and " + Quoted(into) + " came first",
         program);
}

// Like Number, but with the whole 64-bit range allowed, so no bound can reveal an overflow.
// strtoull reports it through errno, which it never clears itself, hence the reset first.
// 18446744073709551615 is accepted and 18446744073709551616 is refused.
std::optional<uint64_t> Seed(const char* text) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = strtoull(text, &end, 10);
  if (*text < '0' || *text > '9' || *end != '\0' || errno == ERANGE) return std::nullopt;
  return static_cast<uint64_t>(value);
}

// An option with a value; false when argument is none of them.
bool ReadValued(const std::string& argument, const char* value, Request& request,
                const char* program) {
  // A refused value still returns true below: the option was recognised, and the refusal travels
  // in exitCode.
  for (const Numeric& numeric : kNumerics) {
    if (argument != numeric.name) continue;
    const std::optional<unsigned> number = Number(value, numeric.least, numeric.most);
    if (number) {
      request.options.*numeric.target = *number;
    } else {
      Refuse(request, argument, value, numeric.Allowed(), program);
    }
    return true;
  }
  for (const Text& text : kTexts) {
    if (argument != text.name) continue;
    request.options.*text.target = value;
    if (*value == '\0') Refuse(request, argument, value, "a path", program);
    return true;
  }
  if (argument == "--scenario" || argument == "--hdcorvid-module") {
    ReadOnce(argument, value, argument == "--scenario" ? request.scenarioFile : request.module,
             request, program);
    return true;
  }
  if (argument == "--seed") {
    const std::optional<uint64_t> seed = Seed(value);
    // Refuse returns nothing, so the comma expression supplies the true that says the option was
    // recognised.
    if (!seed)
      return Refuse(request, argument, value, "a whole number from 0 to 2^64 - 1", program), true;
    request.options.seed = *seed;
    request.seedGiven = true;
    return true;
  }
  if (argument == "--child-marker") return request.child.marker = value, true;
  if (argument == "--child-deliveries") {
    // The word "generated" turns this on, and any other word turns it off.
    request.options.generatedDeliveries = std::string(value) == "generated";
    return true;
  }
  if (argument == "--fail-call") {
    // With --sweep, a number of 0 or more makes this process one run of the sweep, while a
    // negative one leaves it as the process that starts the runs.
    request.options.failCall = strtoll(value, nullptr, 10);
    return true;
  }
  if (argument == "--child-resume-after") {
    // A value of 0 or more marks a child that carries on after an earlier child's fault;
    // WorkbenchMain then arms no failing call in it.
    request.child.resumeAfter = strtoll(value, nullptr, 10);
    return true;
  }
  return false;
}

// What an option's value may be, for the line of an option given without it.
std::string AllowedValue(const std::string& argument) {
  for (const Numeric& numeric : kNumerics) {
    if (argument == numeric.name) return numeric.Allowed();
  }
  if (argument == "--scenario") return "the path of a scenario file";
  if (argument == "--subscriber-module") return "the path of a subscriber module";
  if (argument == "--hdcorvid-module") return "the path of the hdcorvid module";
  return "a path";
}

// ReadArgument asks this before it takes the next argument as a value. An option that ReadValued
// handles must therefore be known here as well, or it is refused as unknown.
bool TakesValue(const std::string& argument) {
  for (const Numeric& numeric : kNumerics) {
    if (argument == numeric.name) return true;
  }
  for (const Text& text : kTexts) {
    if (argument == text.name) return true;
  }
  for (const char* child : kChildOptions) {
    if (argument == child) return true;
  }
  return argument == "--scenario" || argument == "--hdcorvid-module" || argument == "--seed";
}

const char* const kSweepKindRefused =
    "--sweep takes no kind with --subscriber-module: it fails each call the subscribers make to "
    "a lent service in turn; --sweep host, heap and both are hostsim's, without "
    "--subscriber-module";

// "all" is tested by hand in addition to the names in the table of built-in scenarios.
bool IsBuiltinScenarioName(const std::string& name) {
  if (name == "all") return true;
  for (const scenarios::BuiltinScenario& scenario : scenarios::kBuiltinScenarios) {
    if (name == scenario.name) return true;
  }
  return false;
}

// A word that is no option: in hostsim's form the first is the hdcorvid module.
void ReadWord(const std::string& argument, Request& request, const char* program) {
  // This test comes before the module is taken, so that a word such as "all" is refused with its
  // reason and not mistaken for the path of a module.
  if (request.form == CommandForm::kHostsim && IsBuiltinScenarioName(argument)) {
    return WrongCommandLine(request,
                            "scenario " + Quoted(argument) +
                                " refused: the workbench runs the --scenario FILE alone, no "
                                "built-in scenario",
                            program);
  }
  if (request.form == CommandForm::kHostsim && request.module.empty()) {
    request.module = argument;
    return;
  }
  WrongCommandLine(
      request,
      "unknown argument " + Quoted(argument) +
          ": the workbench takes options alone, allowed are --help, --scenario FILE, " +
          WorkbenchOptionNames(),
      program);
}

// One argument at *i (and its value); sets exitCode for a wrong one.
void ReadArgument(int argc, char** argv, int* i, Request& request) {
  // On return *i stands on the last argument used, and the loop in ReadCommandLine steps past it.
  // With "--threads 4" the index moves by one here and by one there.
  const std::string argument = argv[*i];
  const char* program = argv[0];
  if (argument == "--help" || argument == "-h") {
    PrintWorkbenchUsage(stdout, program);
    // Status 0 stops the reading just as a refusal does, so arguments after --help are not looked
    // at, while a wrong one before it has already ended the loop.
    request.exitCode = 0;
  } else if (argument == "--fuzz") {
    request.fuzz = true;
    request.options.fuzzCount = kFuzzBatch;
    // The count is optional, so the next argument is taken only if it begins with a digit. In
    // "--fuzz --seed 5" nothing is taken, "--fuzz 500" takes the 500, and "--fuzz 12x" is refused
    // since it begins like a count but is none. HandedOn repeats this test, and the two must
    // agree.
    if (*i + 1 < argc && argv[*i + 1][0] >= '0' && argv[*i + 1][0] <= '9') {
      const std::optional<unsigned> count = Number(argv[++*i], 1, kMostFuzzCount);
      if (!count) {
        return Refuse(request, argument, argv[*i],
                      "a whole number from 1 to " + std::to_string(kMostFuzzCount), program);
      }
      request.options.fuzzCount = *count;
    }
  } else if (ReadFlag(argument, request.options)) {
  } else if (TakesValue(argument)) {
    // Without this test an option at the very end would read past the arguments.
    if (*i + 1 >= argc) {
      return WrongCommandLine(
          request, argument + " without its value: allowed is " + AllowedValue(argument), program);
    }
    // Whatever comes next is the value, even a word that begins with a dash.
    ReadValued(argument, argv[++*i], request, program);
  } else if (argument == "--sweep") {
    // The next argument is only looked at and not used up. If it is no sweep kind, the loop reads
    // it as an argument in its own right.
    const std::string next = *i + 1 < argc ? argv[*i + 1] : "";
    if (next == "host" || next == "heap" || next == "both") {
      WrongCommandLine(request, kSweepKindRefused, program);
    } else {
      request.options.sweep = true;
    }
  } else if (argument.compare(0, 1, "-") != 0) {
    // An empty argument also ends up here, since it does not begin with a dash.
    ReadWord(argument, request, program);
  } else {
    WrongCommandLine(request,
                     "unknown option " + Quoted(argument) +
                         ": allowed are --help, --scenario FILE, " + WorkbenchOptionNames(),
                     program);
  }
}

// Runs once the options are known to fit together, so a wrong command line is reported before any
// trouble with a file. A syntax error is printed as FILE:LINE: message.
void ReadScenarioFile(Request& request) {
  const std::string& path = request.scenarioFile;
  const std::optional<std::string> text = client::ReadWholeFile(path);
  if (!text) {
    fprintf(stderr, "%s: cannot read the scenario file\n", path.c_str());
    request.exitCode = 2;
    return;
  }
  try {
    request.scenario = ParseScenario(*text);
  } catch (const ScenarioError& error) {
    fprintf(stderr, "%s:%d: %s\n", path.c_str(), error.line(), error.what());
    request.exitCode = 2;
  }
}

// --messages FILE: the recording's deliveries in place of the scenario's messages.
void ReadRecording(Request& request) {
  const std::string& path = request.options.messagesFile;
  // Without --messages the scenario keeps its own messages.
  if (path.empty()) return;
  const std::optional<std::string> text = client::ReadWholeFile(path);
  if (!text) {
    fprintf(stderr, "%s: cannot read the recording\n", path.c_str());
    request.exitCode = 2;
    return;
  }
  try {
    // A recording is parsed as a scenario too, and its deliveries are put into request.scenario.
    // That one must be filled already, so ReadScenarioFile has to come first.
    std::string why;
    if (!ReplaceMessagesByRecording(ParseScenario(*text), request.options.expectRecorded,
                                    &request.scenario, &why)) {
      fprintf(stderr, "%s:1: %s\n", path.c_str(), why.c_str());
      request.exitCode = 2;
    }
  } catch (const ScenarioError& error) {
    fprintf(stderr, "%s:%d: %s\n", path.c_str(), error.line(), error.what());
    request.exitCode = 2;
  }
}

// The scenario's module subscribers need the module that makes them, and the workbench's
// checks follow the default run: FILE:LINE and exit status 2 otherwise.
void CheckScenario(Request& request) {
  const std::string& path = request.scenarioFile;
  for (const SubscriberDef& subscriber : request.scenario.subscribers) {
    // Subscribers that need no module are passed over, and so are all of them once a module is
    // named. The first one left is reported with its line, and the check ends there.
    if (!subscriber.fromModule || !request.options.subscriberModule.empty()) continue;
    fprintf(stderr,
            "%s:%d: subscriber %s comes from a subscriber module: name it with "
            "--subscriber-module PATH\n",
            path.c_str(), subscriber.line, subscriber.name.c_str());
    request.exitCode = 2;
    return;
  }
  // runLine holds a value when the scenario has a run block, and gives the line to report.
  if (!request.scenario.runLine) return;
  fprintf(stderr,
          "%s:%d: the workbench plays scenarios without a run block: its checks follow the "
          "default run's steps\n",
          path.c_str(), *request.scenario.runLine);
  request.exitCode = 2;
}

// Picks the subscribers that come from the module, or those that do not, in the scenario's order.
// The JUnit record is given both lists.
std::vector<std::string> NamesOf(const Scenario& scenario, bool fromModule) {
  std::vector<std::string> names;
  for (const SubscriberDef& subscriber : scenario.subscribers) {
    if (subscriber.fromModule == fromModule) names.push_back(subscriber.name);
  }
  return names;
}

// The supervised run, its children told the seed; with --junit, the report of what they
// printed, written whole when the run is over however its children ended.
int SuperviseRecorded(int argc, char** argv, const Request& request) {
  // A copy of the pointers, because the seed may have to be appended and argv has no room for it.
  std::vector<char*> arguments(argv, argv + argc);
  // These strings must outlive the call of Supervise: the argument list holds pointers into them,
  // not copies.
  std::string seedText = std::to_string(request.options.seed), seedOption = "--seed";
  // A seed drawn by WorkbenchMain is on no command line, so without this the children would not
  // learn it. A seed the user gave is among the arguments already.
  if (!request.seedGiven) arguments.insert(arguments.end(), {seedOption.data(), seedText.data()});
  const std::string& report = request.options.junitFile;
  // Stays null without --junit; Supervise then gets a null record and no report is written.
  std::unique_ptr<RunRecord> record;
  if (!report.empty()) {
    record =
        std::make_unique<RunRecord>(request.scenarioFile, NamesOf(request.scenario, true),
                                    NamesOf(request.scenario, false), request.options.reload != 0);
  }
  int status = Supervise(static_cast<int>(arguments.size()), arguments.data(), request.options,
                         record.get());
  if (!record) return status;
  // Has to come before the suites are turned into XML, or the report would not show that the run
  // could not be used.
  if (status == 2) record->Unusable();
  std::string why;
  if (!WriteWholeFile(report, JunitXml(record->Suites()), &why)) {
    fprintf(stderr, "the JUnit report cannot be written: %s\n", why.c_str());
    // A report that cannot be written gives 2 even if the run itself found nothing, so a caller
    // waiting for the file is not told of success.
    return 2;
  }
  printf("JUnit report: %s\n", report.c_str());
  return status;
}

// Why --sweep cannot run with the other options; null when it can.
const char* SweepRefusal(const WorkbenchOptions& options) {
  // The reasons are tried in order and the first is returned, so a command line with several
  // clashes shows one. ReadCommandLine checks --fuzz itself, since that is not held in the
  // options.
  if (!options.sweep) return nullptr;
  if (options.subscriberModule.empty()) {
    return "--sweep in the workbench fails the calls of a subscriber module's subscribers: name "
           "it with --subscriber-module PATH";
  }
  if (options.threads > 1) {
    return "--sweep cannot be combined with --threads above 1: the calls are numbered in the "
           "order they are made, which must be the same in every run";
  }
  if (!options.junitFile.empty()) {
    return "--sweep cannot be combined with --junit: each of its runs is a workbench run of its "
           "own";
  }
  return nullptr;
}

bool IsFuzzRunsOwn(const std::string& argument) {
  for (const char* own : kFuzzRunsOwn) {
    if (argument == own) return true;
  }
  return false;
}

// The command line's arguments but for the program and those the --fuzz run keeps to itself.
std::vector<std::string> HandedOn(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (IsFuzzRunsOwn(argument)) {
      // Steps over the option's value; the loop's own step then passes the option.
      ++i;
    } else if (argument == "--fuzz") {
      // The same digit test as in ReadArgument. If it differed, the count would be handed on as a
      // stray word, or a real argument would be lost.
      if (i + 1 < argc && argv[i + 1][0] >= '0' && argv[i + 1][0] <= '9') ++i;
    } else {
      arguments.push_back(argument);
    }
  }
  return arguments;
}

int RunFuzzRequest(int argc, char** argv, const Request& request) {
  FuzzRequest fuzz;
  fuzz.arguments = HandedOn(argc, argv);
  fuzz.scenarioFile = request.scenarioFile;
  fuzz.scenario = request.scenario;
  fuzz.options = request.options;
  fuzz.count = request.options.fuzzCount;
  // A count of 0 is passed on only together with a number of seconds, so one of the two bounds the
  // run.
  if (fuzz.count == 0 && request.options.fuzzSeconds == 0) fuzz.count = kFuzzBatch;
  fuzz.seconds = request.options.fuzzSeconds;
  fuzz.findings = request.options.findingsFolder.empty() ? kDefaultFindingsFolder
                                                         : request.options.findingsFolder;
  // WorkbenchMain has settled the seed by now, so a drawn one is printed just like a given one.
  const std::string seed = std::to_string(request.options.seed);
  printf("Seed: %s (--seed %s makes this run's choices and generated deliveries again)\n",
         seed.c_str(), seed.c_str());
  return RunFuzz(fuzz);
}

Request ReadCommandLine(int argc, char** argv, CommandForm form) {
  Request request;
  request.form = form;
  // Stops at the first argument that sets exitCode, so one refusal and one usage text are printed,
  // however many arguments are wrong.
  for (int i = 1; i < argc && !request.exitCode; ++i) ReadArgument(argc, argv, &i, request);
  if (request.exitCode) return request;
  // From here on the checks concern the options together. They wait until the loop is over because
  // options may come in any order.
  if (request.scenarioFile.empty()) {
    WrongCommandLine(request,
                     form == CommandForm::kHostsim
                         ? "workbench options without --scenario FILE: the workbench plays one "
                           "scenario file"
                         : "--scenario FILE is missing: the workbench plays one scenario file",
                     argv[0]);
    return request;
  }
  if (request.options.inProcess && !request.options.junitFile.empty()) {
    WrongCommandLine(request,
                     "--junit cannot be combined with --in-process: the report is written by the "
                     "supervisor, which --in-process leaves out",
                     argv[0]);
    return request;
  }
  // --fuzz-seconds alone also asks for a fuzz run. This must precede the test of --sweep against
  // --fuzz below, or "--sweep --fuzz-seconds 60" would slip through it.
  if (request.options.fuzzSeconds != 0) request.fuzz = true;
  if (const char* why = SweepRefusal(request.options)) {
    WrongCommandLine(request, why, argv[0]);
    return request;
  }
  if (request.options.sweep && request.fuzz) {
    WrongCommandLine(request,
                     "--sweep cannot be combined with --fuzz: the sweep fails the calls of the "
                     "scenario's own deliveries",
                     argv[0]);
    return request;
  }
  if (request.options.expectRecorded && request.options.messagesFile.empty()) {
    WrongCommandLine(request, "--expect-recorded needs --messages FILE: the recorded results",
                     argv[0]);
    return request;
  }
  // Filled in only after the loop, since ReadWord and ReadOnce take a module that is not empty as
  // one the user has named.
  if (request.module.empty()) request.module = ModuleBesideProgram();
  // The order is fixed: the recording replaces messages in the parsed scenario, and the checks
  // look at the result. A step is skipped once an earlier one has failed.
  ReadScenarioFile(request);
  if (!request.exitCode) ReadRecording(request);
  if (!request.exitCode) CheckScenario(request);
  return request;
}

}  // namespace

// --scenario has to be turned away first, since TakesValue would say yes to it, and it does not by
// itself make a command line the workbench's.
bool IsWorkbenchOption(const std::string& argument) {
  if (argument == "--scenario" || argument == "--help" || argument == "-h") return false;
  for (const char* flag : kFlags) {
    if (argument == flag) return true;
  }
  return TakesValue(argument);
}

// The options in kChildOptions and --child-failures appear neither here nor in the usage: they are
// for processes, not for users.
std::string WorkbenchOptionNames() {
  return "--subscriber-module PATH, --threads N, --repeat M, --strict, --trace-view, "
         "--timeout-ms T, --slow-ms S, --reload N, --seed N, --no-shake, --junit FILE, "
         "--dump-folder DIR, --in-process, --fuzz [N], --fuzz-seconds S, --findings DIR, "
         "--messages FILE, --expect-recorded, --hdcorvid-module MODULE";
}

void PrintWorkbenchUsage(FILE* to, const char* program) {
  // The program's file name alone: a full path would push the options off the first line.
  const std::string path = program;
  // Both separators are looked for on every platform, so "C:\tools\bench.exe" gives "bench.exe". A
  // path without one is used whole.
  const size_t slash = path.find_last_of("\\/");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // The whole text is one printf format with a single %s for the name. A percent sign added to it
  // must be doubled.
  fprintf(to,
          "usage: %s --subscriber-module PATH --scenario FILE [--threads N] [--repeat M]\n"
          "          [--strict] [--trace-view] [--timeout-ms T] [--slow-ms S] [--sweep]\n"
          "          [--reload N] [--seed N] [--no-shake] [--junit FILE] [--dump-folder DIR]\n"
          "          [--in-process] [--fuzz [N]] [--fuzz-seconds S] [--findings DIR]\n"
          "          [--messages FILE [--expect-recorded]] [--hdcorvid-module MODULE]\n"
          "Runs the subscribers of your subscriber module (a DLL or .so exporting\n"
          "hdcorvidCreateSubscriber, include/hdcorvid/subscriber_module.h) through the scenario\n"
          "FILE (docs/scenario-format.md) with the hdcorvid module, the simulated host and\n"
          "Corvid, and reports each mistake they make as a PROBLEM line with what to fix.\n"
          "  --subscriber-module PATH  your module; the scenario names its subscribers with\n"
          "                   \"subscriber NAME module\"\n"
          "  --scenario FILE  the scenario to play\n"
          "  --threads N      delivers each message from N Corvid threads at once (1 to 64)\n"
          "  --repeat M       makes the scenario's deliveries M times (1 to 100000)\n"
          "  --trace-view     prints every call of a module subscriber through its view, the\n"
          "                   context properties, items and enumerators, with its result\n"
          "  --timeout-ms T   a ProcessMessage running longer is a problem: its process is\n"
          "                   ended and the run goes on (default 2000)\n"
          "  --slow-ms S      a 99th percentile of ProcessMessage above S ms is a warning\n"
          "                   (default 100)\n"
          "  --strict         warnings are problems\n"
          "  --reload N       loads the subscriber module, plays the scenario, releases every\n"
          "                   subscriber and frees the module, N times (1 to 1000); before each\n"
          "                   free the module's threads must have ended, after it the module\n"
          "                   must be gone and the handles and heaps back where they were\n"
          "  --seed N         makes the choices of the run whose \"Seed:\" line said N again\n"
          "                   (the order in which the threads of each round start); every run\n"
          "                   prints its seed\n"
          "  --sweep          fails each call your subscribers make that a host can fail\n"
          "                   (an allocation, a trace buffer, a service lookup, GetIo) in a\n"
          "                   run of its own, after a run that lists them; a run that crashes,\n"
          "                   leaks or misuses the failed call's output is a PROBLEM line\n"
          "  --no-shake       with --threads, no pauses in the calls through the view: by\n"
          "                   default each may first yield or spin a few microseconds, drawn\n"
          "                   from the seed, to vary how the threads' calls interleave\n"
          "  --junit FILE     writes a JUnit report to FILE: a test suite for the scenario, a\n"
          "                   test case for each subscriber and check, each PROBLEM line a\n"
          "                   failure (WARNING lines its output, failures under --strict)\n"
          "  --dump-folder DIR  where a minidump of each crash is written (by default the\n"
          "                   folder hdcorvid-workbench-dumps in the temporary folder)\n"
          "  --in-process     runs every delivery in this process: the first fault that ends\n"
          "                   the process ends the run\n"
          "  --fuzz [N]       also delivers N messages generated from the scenario's own\n"
          "                   (1000 when N is left out): each field missing, of another type,\n"
          "                   at the edges of its type; no data, no message object, context\n"
          "                   properties missing, empty or large, no and many children, keys\n"
          "                   never sent; the same ones for the same --seed\n"
          "  --fuzz-seconds S  generates batches of 1000 more until S seconds have passed\n"
          "                   (with --fuzz N: at most N in all)\n"
          "  --findings DIR   where a --fuzz run keeps a minimal scenario file that replays each\n"
          "                   failure alone (--scenario FILE) and replays the files kept there\n"
          "                   first (default: the folder hdcorvid-findings in the current one)\n"
          "  --messages FILE  replays the deliveries hdcorvid-recorder recorded in FILE, in\n"
          "                   their order, in place of the scenario's messages\n"
          "  --expect-recorded  each replayed delivery must give the result recorded for it\n"
          "                   (the host's, made by all of its subscribers)\n"
          "  --hdcorvid-module MODULE  the hdcorvid module; by default the one beside this\n"
          "                   program\n"
          "The deliveries run in a child process: a fault that ends it (a crash, abort, an\n"
          "uncaught C++ exception, exit, a time-out) is one PROBLEM line naming the subscriber,\n"
          "the delivery and the cause, with the frames in your module, and a new child goes on\n"
          "with the next delivery. Build your module with symbols to see function, file and\n"
          "line: mingw -g -gdwarf-4, MSVC /Zi (or /Z7) with /DEBUG and /Oy-.\n"
          "Exit status: 0 when nothing was found, 1 after a PROBLEM line, 2 for a wrong command\n"
          "line, scenario or subscriber module.\n",
          name.c_str());
}

int WorkbenchMain(int argc, char** argv, CommandForm form) {
  Request request = ReadCommandLine(argc, argv, form);
  if (request.exitCode) return *request.exitCode;
  client::InstallRuntimeCheckCounter();
#if !defined(_WIN32)
  // Whole lines reach the output at once: a crash note ends the process with _exit.
  setvbuf(stdout, nullptr, _IOLBF, 0);
#endif
  // Drawn before a mode is chosen, so that the fuzz, in-process and supervised runs below all work
  // with a settled seed.
  if (!request.seedGiven) request.options.seed = FreshSeed();
  // No call number means that this is the process that runs the sweep. It gets the raw arguments,
  // from which its runs can be started.
  if (request.options.sweep && request.options.failCall < 0) {
    return SweepLentCalls(argc, argv, request.options);
  }
  // A process that goes on after another's fault fails no call: the sweep's run failed its
  // call before that fault.
  if (request.options.sweep) {
    ArmLentFailures(request.child.resumeAfter >= 0 ? -1 : request.options.failCall);
  }
  // Tested before the modes that start processes: a child that was also given its parent's
  // arguments would otherwise take the parent's path and start children itself.
  if (!request.child.marker.empty()) {
    // The tags are wanted only with --junit, where the supervising process builds its report from
    // what the children print.
    SetCaseTagsPrinted(!request.options.junitFile.empty());
    return RunAsChild(request.module, request.scenario, request.scenarioFile, request.options,
                      request.child);
  }
  // Comes before the in-process test, so --fuzz with --in-process is still a fuzz run; HandedOn
  // passes --in-process on to the runs it makes.
  if (request.fuzz) return RunFuzzRequest(argc, argv, request);
  if (request.options.inProcess) {
    return RunWorkbench(request.module, request.scenario, request.scenarioFile, request.options);
  }
  return SuperviseRecorded(argc, argv, request);
}

std::string ThisProgram() {
#if defined(_WIN32)
  char path[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  // GetModuleFileNameA returns 0 on failure and the buffer's size when the path was cut short.
  // Both give an empty string, so half a path is never returned.
  return length == 0 || length >= sizeof path ? "" : std::string(path, length);
#else
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  // readlink adds no terminating zero, so the string is built from the returned length; -1 on
  // failure gives an empty string.
  return length <= 0 ? "" : std::string(path, static_cast<size_t>(length));
#endif
}

std::string ModuleBesideProgram() {
  const std::string program = ThisProgram();
  // Finds nothing when ThisProgram returned an empty string, and the module's bare name is then
  // used below.
  const size_t slash = program.find_last_of("\\/");
#if defined(_WIN32)
  // The separator is kept by the + 1, so the file name can be appended directly.
  return (slash == std::string::npos ? "" : program.substr(0, slash + 1)) + "hdcorvid.dll";
#else
  // "/opt/bench/hostsim" gives "/opt/bench/libhdcorvid.so". The "./" matters when the folder is
  // unknown: dlopen treats a name with a slash as a path and searches the library folders for one
  // without.
  return (slash == std::string::npos ? "./" : program.substr(0, slash + 1)) + "libhdcorvid.so";
#endif
}

}  // namespace workbench
