#include "scenario/sweep.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>

#include "client/process_heap.h"
#include "scenario/report.h"
#include "sim/counted.h"
#include "sim/module_controls.h"
#include "zel/rtl/error_handling/result_codes.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>

#endif

namespace scenarios {
namespace {

const char* SweepName(SweepKind kind) {
  return kind == SweepKind::kHostAllocator ? "host allocator" : "module heap";
}

// The host's allocator as the module meets it during a run: the sim's allocator, with the
// failAt-th Allocate (counted from the run's start) failing on top of any failure the
// scenario itself injects there.
class InjectingAllocator final : public sim::Counted<zel::IAllocator, zel::iid::kAllocator> {
 public:
  InjectingAllocator(zel::IAllocator& host, uint64_t failAt) : host_(host), failAt_(failAt) {}

  void* ZEL_CALL Allocate(uint32_t size) override {
    if (++calls_ == failAt_) return nullptr;
    return host_.Allocate(size);
  }
  void* ZEL_CALL Reallocate(void* block, uint32_t size) override {
    return host_.Reallocate(block, size);
  }
  void ZEL_CALL Free(void* block) override { host_.Free(block); }

  // Every Allocate so far, the failed one included.
  uint64_t Calls() const { return calls_.load(); }

 private:
  zel::IAllocator& host_;
  const uint64_t failAt_;
  std::atomic<uint64_t> calls_{0};
};

// Standard output goes to the null device while one exists.
class Silence {
 public:
  Silence() {
    fflush(stdout);
#if defined(_WIN32)
    saved_ = _dup(_fileno(stdout));
    const int null = _open("NUL", _O_WRONLY);
    if (null < 0) return;
    _dup2(null, _fileno(stdout));
    _close(null);
#else
    saved_ = dup(fileno(stdout));
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0) return;
    dup2(null, fileno(stdout));
    close(null);
#endif
  }
  Silence(const Silence&) = delete;
  Silence& operator=(const Silence&) = delete;
  ~Silence() {
    fflush(stdout);
    if (saved_ < 0) return;
#if defined(_WIN32)
    _dup2(saved_, _fileno(stdout));
    _close(saved_);
#else
    dup2(saved_, fileno(stdout));
    close(saved_);
#endif
  }

 private:
  int saved_ = -1;
};

// Heap blocks outstanding in the module's stand-in, less those this program gave back to the
// process heap: a block the module took and a subscriber freed is counted out and back.
int64_t HeapBlocks(const sim::ModuleControls& controls) {
#if defined(_WIN32)
  (void)controls;
  return 0;
#else
  // Without the module's controls (a library that handed none over) there is no count.
  if (controls.outstandingHeapBlocks == nullptr) return 0;
  return controls.outstandingHeapBlocks() - client::ProcessHeapBlocksFreed();
#endif
}

// The run under way, for a crash to name: "PROBLEM: showcase, module heap, N=3: the run
// crashed". Written before each run; read only by the crash handler.
char crashNote[256];
size_t crashNoteLength = 0;

void SetCrashNote(const std::string& run) {
  const std::string note = "PROBLEM: " + run + ": the run crashed\n";
  crashNoteLength = std::min(note.size(), sizeof crashNote);
  memcpy(crashNote, note.data(), crashNoteLength);
}

#if defined(_WIN32)
LONG WINAPI NoteCrash(EXCEPTION_POINTERS*) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), crashNote, static_cast<DWORD>(crashNoteLength),
            &written, nullptr);
  return EXCEPTION_CONTINUE_SEARCH;
}

void NoteCrashes() {
  SetUnhandledExceptionFilter(&NoteCrash);
}
#else
// Writes the note and lets the signal take its default course.
void NoteCrash(int) {
  if (write(STDERR_FILENO, crashNote, crashNoteLength) < 0) return;
}

void NoteCrashes() {
  struct sigaction action {};
  action.sa_handler = &NoteCrash;
  action.sa_flags = SA_RESETHAND;
  for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) sigaction(signal, &action, nullptr);
}
#endif

std::atomic<int> moduleRuntimeCheckReports{0};

void CountModuleRuntimeCheck() {
  ++moduleRuntimeCheckReports;
}

// Lines joined into one: "a\nb\n" is "a; b".
std::string Joined(const std::string& lines) {
  std::string joined;
  size_t start = 0;
  while (start < lines.size()) {
    size_t end = lines.find('\n', start);
    if (end == std::string::npos) end = lines.size();
    if (end > start) joined += (joined.empty() ? "" : "; ") + lines.substr(start, end - start);
    start = end + 1;
  }
  return joined;
}

// What one run found.
struct RunOutcome {
  std::vector<std::string> problems;
  uint64_t allocations = 0;  // host: every Allocate; module heap: the successful ones
};

// The steps' outcomes in the run without an injected failure, by step name.
typedef std::map<std::string, std::string> Outcomes;

// One run of one scenario with the failAt-th allocation failing (0: none).
class Run final : public SweepRun {
 public:
  Run(SweepKind kind, uint64_t failAt, uint64_t uninjectedAllocations, Outcomes& outcomes,
      const sim::ModuleControls& controls, const InjectingAllocator& allocator)
      : kind_(kind),
        failAt_(failAt),
        uninjectedAllocations_(uninjectedAllocations),
        outcomes_(outcomes),
        controls_(controls),
        allocator_(allocator),
        heapAllocationsAtStart_(kind == SweepKind::kModuleHeap ? controls.heapAllocationCount()
                                                               : 0) {}

  bool Injected() const override { return failAt_ != 0; }

  // Each problem once, on one line.
  void Problem(const std::string& what) override {
    const std::string line = Joined(what);
    if (std::find(problems_.begin(), problems_.end(), line) == problems_.end()) {
      problems_.push_back(line);
    }
  }

  bool Explains(zel::ResultCode) override {
    if (explained_ || reachedBeforeStep_ || !MayHaveBeenReached()) return false;
    explained_ = true;
    return true;
  }

  void StepEnded() override { reachedBeforeStep_ = SurelyReached(); }

  std::string Baseline(const std::string& step, const std::string& outcome) override {
    if (!Injected()) return outcomes_[step] = outcome;
    auto found = outcomes_.find(step);
    return found == outcomes_.end() ? "nothing (the step is not taken)" : found->second;
  }

  // Host: every Allocate so far; module heap: the successful ones.
  uint64_t Allocations() const {
    if (kind_ == SweepKind::kHostAllocator) return allocator_.Calls();
    return controls_.heapAllocationCount() - heapAllocationsAtStart_;
  }

  // Whether the injected failure may have happened by now, and whether it surely has. The
  // host's allocator counts every call, so both are exact. The module heap counts the
  // successful ones: the N-th allocation may have been made once N-1 succeeded, surely once
  // N did, and only if the run without the failure made N (the runs are deterministic up to
  // the failing allocation).
  bool MayHaveBeenReached() const {
    if (!Injected()) return false;
    if (kind_ == SweepKind::kHostAllocator) return Allocations() >= failAt_;
    return failAt_ <= uninjectedAllocations_ && Allocations() + 1 >= failAt_;
  }
  bool SurelyReached() const {
    if (!Injected()) return false;
    return Allocations() >= failAt_ &&
           (kind_ == SweepKind::kHostAllocator || failAt_ <= uninjectedAllocations_);
  }

  std::vector<std::string>& problems() { return problems_; }

 private:
  const SweepKind kind_;
  const uint64_t failAt_;
  const uint64_t uninjectedAllocations_;
  Outcomes& outcomes_;
  const sim::ModuleControls& controls_;
  const InjectingAllocator& allocator_;
  const uint64_t heapAllocationsAtStart_;
  std::vector<std::string> problems_;
  bool explained_ = false;          // a step's failure was the injected one
  bool reachedBeforeStep_ = false;  // the failure happened before the current step
};

class Sweeper {
 public:
  Sweeper(const sim::ModuleLibrary& module, const sim::ModuleControls& controls,
          const std::function<int()>& runtimeCheckReports)
      : module_(module), controls_(controls), runtimeCheckReports_(runtimeCheckReports) {}

  // One summary line; false when a run did not survive.
  bool Sweep(const SweepScenario& scenario, SweepKind kind) {
    Outcomes outcomes;
    const RunOutcome uninjected = RunOnce(scenario, kind, 0, 0, outcomes);
    unsigned failing = Report(scenario, kind, 0, uninjected.problems) ? 0 : 1;
    const uint64_t allocations = uninjected.allocations;
    uint64_t n = 1;
    for (;; ++n) {
      RunOutcome run = RunOnce(scenario, kind, n, allocations, outcomes);
      const bool reached =
          kind == SweepKind::kHostAllocator ? run.allocations >= n : n <= allocations;
      // Deterministic runs: one whose failure was never reached is the uninjected one again,
      // and one that reached it made the N-1 allocations before it.
      if (!reached && run.allocations != allocations) {
        run.problems.push_back("the run made " + std::to_string(run.allocations) +
                               " allocations, without an injected failure " +
                               std::to_string(allocations));
      }
      if (reached && kind == SweepKind::kModuleHeap && run.allocations + 1 < n) {
        run.problems.push_back("the run made " + std::to_string(run.allocations) +
                               " allocations, fewer than the " + std::to_string(n - 1) +
                               " before the failing one");
      }
      const bool beyond = reached && n > allocations;
      if (beyond) {
        run.problems.push_back("the run reached allocation " + std::to_string(n) + ", beyond the " +
                               std::to_string(allocations) +
                               " of the run without an injected failure");
      }
      if (!Report(scenario, kind, n, run.problems)) ++failing;
      if (!reached || beyond) break;
    }
    // The run past the last failure point counts among the runs, not the failure points.
    const std::string verdict =
        failing == 0 ? "all survived" : std::to_string(failing) + " runs with problems";
    printf("%s, %s: %llu failure points, %s\n", scenario.name.c_str(), SweepName(kind),
           static_cast<unsigned long long>(n - 1), verdict.c_str());
    fflush(stdout);
    return failing == 0;
  }

 private:
  RunOutcome RunOnce(const SweepScenario& scenario, SweepKind kind, uint64_t failAt,
                     uint64_t uninjectedAllocations, Outcomes& outcomes) {
    RunOutcome outcome;
    sim::Host host;
    InjectingAllocator allocator(host.allocator, kind == SweepKind::kHostAllocator ? failAt : 0);
    host.services.SetService(zel::iid::kAllocator, &allocator);
    const int64_t heapBlocks = HeapBlocks(controls_);
    const int reports = runtimeCheckReports_() + moduleRuntimeCheckReports.load();
    Run run(kind, failAt, uninjectedAllocations, outcomes, controls_, allocator);
    SetCrashNote(RunName(scenario, kind, failAt));
    if (kind == SweepKind::kModuleHeap) controls_.failHeapAllocation(failAt);
    {
      Silence silence;
      SetSweepRun(&run);
      scenario.run(host);
      SetSweepRun(nullptr);
    }
    if (kind == SweepKind::kModuleHeap) controls_.failHeapAllocation(0);
    outcome.allocations = run.Allocations();

    std::string why;
    if (!host.Balanced(&why)) run.Problem("the simulated host is not balanced: " + why);
    if (allocator.References() != 1) {
      run.Problem("the allocator holds " + std::to_string(allocator.References()) +
                  " references at the end");
    }
    for (const std::string& error : allocator.Errors()) run.Problem("allocator: " + error);
    if (HeapBlocks(controls_) != heapBlocks) {
      run.Problem("the heap has " + std::to_string(HeapBlocks(controls_) - heapBlocks) +
                  " more blocks outstanding than before the run");
    }
    const int newReports = runtimeCheckReports_() + moduleRuntimeCheckReports.load() - reports;
    if (newReports != 0) {
      run.Problem("the module raised " + std::to_string(newReports) + " runtime-check reports");
    }
    const zel::ResultCode canUnload = module_.canUnloadModule()();
    if (canUnload != zel::result::kNoError) {
      run.Problem("zelCanUnloadModule gives " + std::to_string(canUnload) + " at the end");
    }
    outcome.problems = std::move(run.problems());
    return outcome;
  }

  // The problems of one run as PROBLEM lines; false when there were any.
  bool Report(const SweepScenario& scenario, SweepKind kind, uint64_t n,
              const std::vector<std::string>& problems) {
    for (const std::string& problem : problems) {
      if (shown_ == kShownAtMost) {
        puts("PROBLEM: (further problems are counted, not shown)");
      }
      if (shown_++ >= kShownAtMost) continue;
      printf("PROBLEM: %s: %s\n", RunName(scenario, kind, n).c_str(), problem.c_str());
    }
    return problems.empty();
  }

  // "showcase, host allocator, N=3"; N=0 is the run without an injected failure.
  static std::string RunName(const SweepScenario& scenario, SweepKind kind, uint64_t n) {
    return scenario.name + ", " + SweepName(kind) + ", N=" + std::to_string(n) +
           (n == 0 ? " (no injected failure)" : "");
  }

  static constexpr unsigned kShownAtMost = 200;

  const sim::ModuleLibrary& module_;
  const sim::ModuleControls& controls_;
  const std::function<int()>& runtimeCheckReports_;
  unsigned shown_ = 0;
};

}  // namespace

bool RunSweeps(const sim::ModuleLibrary& module, const std::vector<SweepScenario>& scenarios,
               const std::vector<SweepKind>& kinds,
               const std::function<int()>& runtimeCheckReports) {
  sim::ModuleControls controls;
  std::string why;
  const bool haveControls = sim::FindModuleControls(module, &controls, &why);
  bool survived = true;
  std::vector<SweepKind> runnable;
  for (SweepKind kind : kinds) {
    if (kind == SweepKind::kModuleHeap && !haveControls) {
      printf("PROBLEM: the module heap sweep cannot run: %s\n", why.c_str());
      survived = false;
    } else {
      runnable.push_back(kind);
    }
  }
  if (haveControls) controls.setRuntimeCheckReportHook(&CountModuleRuntimeCheck);
  NoteCrashes();
  Sweeper sweeper(module, controls, runtimeCheckReports);
  for (const SweepScenario& scenario : scenarios) {
    for (SweepKind kind : runnable) survived = sweeper.Sweep(scenario, kind) && survived;
  }
  if (haveControls) controls.setRuntimeCheckReportHook(nullptr);
  return survived;
}

}  // namespace scenarios
