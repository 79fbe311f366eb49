/*
 * Keeps a scenario's run going although a delivery may end the process that makes it. Supervise
 * loops over RunChild, each time starting this program again with a fresh shared page and the last
 * round already made; in that child RunAsChild attaches the page, and BeginRound, EndRound and
 * DeliveriesOver write the progress into it. After the child's end RunChild reads the page: the
 * finished flag means a complete run, anything else a death, which is counted, reported if the
 * child did not do so, and turned into the next starting round. Problems are added up over the
 * children and decide the result.
 */
#include "workbench/supervisor.h"

#include <stdio.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "scenario/report.h"
#include "workbench/child_marker.h"
#include "workbench/child_process.h"
#include "workbench/command_line.h"
#include "workbench/crash_handlers.h"
#include "workbench/fault_guards.h"
#include "workbench/fuzz_run.h"
#include "workbench/run_record.h"

namespace workbench {

using scenarios::Expect;
using scenarios::Problems;

namespace {

// Set by RunAsChild before the run begins and read by RoundMadeEarlier; it stays -1 in the
// supervising process.
int32_t resumeAfter = -1;
// PROBLEM lines the children printed; the supervisor's own are Problems().
unsigned childProblems = 0;

// A problem the child printed before it died, or the death it reported itself.
void CountChildProblems(unsigned count) {
  childProblems += count;
}

int AllProblems() {
  return Problems() + static_cast<int>(childProblems);
}

// A child killed for a call past --timeout-ms ends with this code.
constexpr unsigned long kKilledForTimeOut = 0xDEADu;
// The supervisor's own limit past --timeout-ms: the child's watchdog comes first.
constexpr uint32_t kGraceMs = 2000;
// A run whose every delivery ends its process stops after so many.
constexpr unsigned kMostDeaths = 100;

// What a C++ runtime printed on standard error before it ended the process.
class TerminateText {
 public:
  // True for a line that belongs to it: kept, not shown.
  bool Take(const std::string& line) {
    static const std::string kThrown = "terminate called after throwing an instance of ";
    static const std::string kWhat = "  what():  ";
    std::lock_guard<std::mutex> hold(mutex_);
    if (line.rfind(kThrown, 0) == 0) {
      // The runtime quotes the type itself: "... an instance of 'std::runtime_error'" leaves
      // 'std::runtime_error' with its quotes in type_, so Words adds none.
      type_ = line.substr(kThrown.size());
      return true;
    }
    // Believed only after a type was seen; otherwise a subscriber's own line that looks like this
    // is shown as usual.
    if (!type_.empty() && line.rfind(kWhat, 0) == 0) {
      what_ = line.substr(kWhat.size());
      return true;
    }
    if (line == "terminate called without an active exception") {
      type_ = "(none)";
      return true;
    }
    // These lines name no type, so nothing is stored; the cause then comes from the page or the
    // exit code.
    return line.find("requested the Runtime to terminate it in an unusual way") !=
               std::string::npos ||
           line.find("application's support team for more information") != std::string::npos;
  }
  // "a C++ exception of type 'std::runtime_error' (what(): "...")", or empty.
  std::string Words() const {
    std::lock_guard<std::mutex> hold(mutex_);
    if (type_.empty()) return "";
    if (type_ == "(none)") return "std::terminate with no active exception";
    return "a C++ exception of type " + type_ +
           (what_.empty() ? "" : " (what(): \"" + what_ + "\")");
  }

 private:
  mutable std::mutex mutex_;
  std::string type_, what_;
};

std::string ExitCodeWords(unsigned long code) {
  if (code == kKilledForTimeOut) return "";
  if (code >= 0xC0000000ul) {
    if (code == 0xC0000409ul) {
      return "a fail-fast (0xc0000409: __fastfail, or a stack buffer overrun found)";
    }
    if (code == 0xC0000374ul) return "heap corruption found (0xc0000374)";
    return "the structured exception " + StructuredExceptionText(static_cast<uint32_t>(code));
  }
  if (code == 3) return "abort() (exit code 3)";
#if !defined(_WIN32)
  // The shell's convention of 128 plus the signal: 139 gives signal 11.
  if (code > 128) return "signal " + std::to_string(code - 128);
#endif
  return "the process ended with exit code " + std::to_string(code) +
         " (exit, ExitProcess or a fail-fast inside the call?)";
}

// The calls running when the child died: the faulting thread's first, when it is known.
std::vector<const MarkerSlot*> RunningCalls(const MarkerPage& page) {
  std::vector<const MarkerSlot*> running;
  // 0 means that no faulting thread is known, and page order stays. With calls running in slots A
  // and B and the fault on B's thread the result is B, A, so that ReportDeath names B. The
  // pointers lead into the page and last only as long as its mapping.
  const uint32_t faulted = page.faultThread.load();
  for (const MarkerSlot& slot : page.slots) {
    if (slot.inCall.load() == 0) continue;
    if (faulted != 0 && slot.threadId == faulted) {
      running.insert(running.begin(), &slot);
    } else {
      running.push_back(&slot);
    }
  }
  return running;
}

std::string CauseWords(const MarkerPage& page, unsigned long code, const TerminateText& thrown) {
  // Later sources replace earlier ones: the child's own cause, then a C++ exception seen on
  // standard error, then the supervisor's time-out; the exit code speaks only when none of them
  // does.
  std::string cause = page.cause;
  const std::string cpp = thrown.Words();
  if (!cpp.empty()) {
    cause = cpp +
            " left it and the C++ runtime ended the process (std::terminate): a module's "
            "own static C++ runtime cannot hand an exception to the workbench; catch every "
            "exception inside ProcessMessage";
  }
  if (code == kKilledForTimeOut) {
    return "it did not return within " + std::to_string(page.timeoutMs) + " ms (--timeout-ms) " +
           "and the process did not answer; the supervisor ended it";
  }
  return cause.empty() ? ExitCodeWords(code) : cause;
}

// The PROBLEM line of a death the child could not report itself.
void ReportDeath(const MarkerPage& page, unsigned long code, const TerminateText& thrown,
                 RunRecord* record) {
  const std::vector<const MarkerSlot*> running = RunningCalls(page);
  const std::string cause = CauseWords(page, code, thrown);
  std::string line;
  if (!running.empty()) {
    line = std::string(running.front()->who) + ": ProcessMessage ended the process: " + cause;
    if (running.size() > 1) {
      line +=
          " (" + std::to_string(running.size() - 1) + " more call(s) of that round ended with it)";
    }
  } else {
    line = std::string("the process ended outside any subscriber's call, while ") + page.phase +
           ": " + cause;
  }
  Expect(false, line);
  if (page.frames[0] != '\0') fputs(page.frames, stdout);
  // The record sees the child's output through OutputTo, but not what this process prints, so the
  // death is handed to it here.
  if (record != nullptr) record->OutputText("PROBLEM: " + line + "\n" + page.frames);
}

// Each line of the child's standard output to the record, and on to this process's own.
std::function<void(const std::string&)> OutputTo(RunRecord* record) {
  if (record == nullptr) return nullptr;
  return [record](const std::string& line) {
    if (record->OutputLine(line)) printf("%s\n", line.c_str());
  };
}

// Waits for the child; ends it when a call runs past --timeout-ms and the child's own
// watchdog did not end it first.
unsigned long WaitWatching(ChildProcess& child, MarkerPage& page, unsigned timeoutMs) {
  for (;;) {
    if (const std::optional<unsigned long> code = child.Wait(50)) return *code;
    const uint32_t now = SteadyMilliseconds();
    for (const MarkerSlot& slot : page.slots) {
      if (slot.inCall.load() != 0 && now - slot.sinceMs.load() > timeoutMs + kGraceMs) {
        child.Kill(kKilledForTimeOut);
        // The killed process may take a while to end; if no code comes in 60 seconds, the time-out
        // code is given all the same.
        return child.Wait(60000).value_or(kKilledForTimeOut);
      }
    }
  }
}

struct Outcome {
  bool finished;
  int32_t exitStatus;
  bool canGoOn;
  int32_t lastRound;
  unsigned endedCalls = 0;  // the deliveries the death ended: the calls running, at least one
};

Outcome RunChild(const std::vector<std::string>& arguments, const WorkbenchOptions& options,
                 int32_t after, RunRecord* record) {
  std::string name;
  const std::unique_ptr<MarkerMapping> mapping = MarkerMapping::Create(&name);
  if (!mapping) {
    fprintf(stderr, "the workbench cannot make the page it shares with its child process\n");
    // Counted as finished with status 2, so that Supervise stops instead of trying again.
    return {true, 2, false, after, 0};
  }
  MarkerPage& page = mapping->page();
  page.timeoutMs = options.timeoutMs;
  std::vector<std::string> childArguments = arguments;
  childArguments.insert(childArguments.end(),
                        {"--child-marker", name, "--child-resume-after", std::to_string(after)});
  // Declared before child, whose callback refers to it: locals are destroyed in reverse, so it
  // outlives the process object.
  TerminateText thrown;
  std::string why;
  fflush(stdout);
  std::unique_ptr<ChildProcess> child = ChildProcess::Start(
      ThisProgram(), childArguments,
      [&thrown, record](const std::string& line) {
        if (thrown.Take(line)) return;
        fprintf(stderr, "%s\n", line.c_str());
        if (record != nullptr) record->ErrorLine(line);
      },
      &why, OutputTo(record));
  if (!child) {
    fprintf(stderr, "the workbench cannot start its child process: %s\n", why.c_str());
    return {true, 2, false, after, 0};
  }
  const unsigned long code = WaitWatching(*child, page, options.timeoutMs);
  fflush(stderr);
  if (page.finished.load() != 0) {
    CountChildProblems(page.problems.load());
    return {true, page.exitStatus.load(), false, page.lastRound.load(), 0};
  }
  CountChildProblems(page.problems.load());
  if (page.reported.load() != 0) {
    CountChildProblems(1);
  } else {
    ReportDeath(page, code, thrown, record);
  }
  // lastRound counts deliveries with repeats: with repeat 3, round 7 is message 7 / 3 = 2. A death
  // without a new round, or after the last, blames no message.
  if (page.deliveriesOver.load() == 0 && page.lastRound.load() > after) {
    NoteFailedMessage(options.failuresFile,
                      static_cast<size_t>(page.lastRound.load()) / options.repeat);
  }
  // A child that got no further than the one before would give the next the same starting round,
  // and likely the same death again.
  const bool progressed = page.lastRound.load() > after && page.deliveriesOver.load() == 0;
  if (progressed) {
    printf("\n== The run goes on in a new process, after %s\n", page.roundWords);
  }
  // A death outside any call (a heap found corrupted after its round, a thread of the
  // subscriber's own) is still one delivery's fault.
  const unsigned running = static_cast<unsigned>(RunningCalls(page).size());
  return {false, 1, progressed, page.lastRound.load(), running > 0 ? running : 1u};
}

void PrintResult(unsigned processes, unsigned deaths) {
  puts("\n== Workbench supervisor");
  printf("Processes: %u; deliveries whose fault ended their process: %u\n", processes, deaths);
  if (AllProblems() == 0) {
    puts("Result: no problem found; every host allocator is balanced and the module can unload.");
  } else {
    printf("Result: %d problem(s); see the PROBLEM lines above.\n", AllProblems());
  }
}

}  // namespace

int RunAsChild(const std::string& modulePath, const scenarios::Scenario& scenario,
               const std::string& source, const WorkbenchOptions& options, const ChildRole& role) {
  const std::unique_ptr<MarkerMapping> mapping = MarkerMapping::Open(role.marker);
  if (!mapping) {
    fprintf(stderr, "%s: not a page of the workbench's supervisor\n", role.marker.c_str());
    return 2;
  }
  resumeAfter = role.resumeAfter;
  MarkerPage& page = mapping->page();
  SetChildPage(&page);
  InstallChildCrashHandlers();
  const int status = RunWorkbench(modulePath, scenario, source, options);
  fflush(stdout);
  page.problems.store(static_cast<uint32_t>(Problems()));
  page.exitStatus.store(status);
  // Stored last, since RunChild takes the status and the problem count as final once it sees this
  // flag.
  page.finished.store(1);
  SetChildPage(nullptr);
  return status;
}

int Supervise(int argc, char** argv, const WorkbenchOptions& options, RunRecord* record) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  int32_t after = -1;
  unsigned processes = 0, deaths = 0, endedDeliveries = 0;
  for (;;) {
    ++processes;
    const Outcome outcome = RunChild(arguments, options, after, record);
    // Status 2 with no death before it is passed on without a summary; after a death the summary
    // still comes.
    if (outcome.finished && outcome.exitStatus == 2 && deaths == 0) return 2;
    if (outcome.finished) break;
    ++deaths;
    endedDeliveries += outcome.endedCalls;
    if (!outcome.canGoOn) {
      puts(
          "The run cannot go on: the process ended before the first delivery it was to make "
          "or after the last one.");
      break;
    }
    if (deaths == kMostDeaths) {
      printf("The run stops: %u processes ended by a fault.\n", deaths);
      break;
    }
    after = outcome.lastRound;
  }
  PrintResult(processes, endedDeliveries);
  return AllProblems() == 0 ? 0 : 1;
}

bool RoundMadeEarlier(int32_t round) {
  // With resumeAfter 5 the rounds up to 5 are left out and 6 is the first made. A process without
  // a page leaves none out.
  return ChildPage() != nullptr && round <= resumeAfter;
}

void BeginRound(int32_t round, const std::string& words) {
  MarkerPage* page = ChildPage();
  if (page == nullptr) return;
  fflush(stdout);  // what was printed before the round survives a death in it
  // A child that dies never reaches the final store in RunAsChild, so the count is brought up to
  // date each round.
  page->problems.store(static_cast<uint32_t>(Problems()));
  WriteField(page->roundWords, words);
  // Marked before its deliveries, so that a round that kills the child counts as made and is not
  // tried again. EndRound clears only round; lastRound stays for the supervisor.
  page->lastRound.store(round);
  page->round.store(round);
}

void EndRound() {
  if (MarkerPage* page = ChildPage()) page->round.store(-1);
}

void DeliveriesOver() {
  // From here a death neither notes a failed message nor starts a new child.
  if (MarkerPage* page = ChildPage()) page->deliveriesOver.store(1);
}

}  // namespace workbench
