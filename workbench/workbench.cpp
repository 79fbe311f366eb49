#include "workbench/workbench.h"
#include "workbench/child_marker.h"
#include "workbench/crash_handlers.h"
#include "workbench/stack_frames.h"
#include "workbench/supervisor.h"

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "client/runtime_checks.h"
#include "scenario/report.h"
#include "scenario/runner.h"
#include "sim/host.h"
#include "sim/module_controls.h"
#include "sim/module_library.h"
#include "workbench/balance_checks.h"
#include "workbench/call_checks.h"
#include "workbench/call_log.h"
#include "workbench/deliveries.h"
#include "workbench/fault_guards.h"
#include "workbench/fuzz_run.h"
#include "workbench/heap_check.h"
#include "workbench/key_pages.h"
#include "workbench/module_call.h"
#include "workbench/module_lifecycle.h"
#include "workbench/module_subscribers.h"
#include "workbench/process_state.h"
#include "workbench/reference_checks.h"
#include "workbench/run_record.h"
#include "workbench/subscriber_adapter.h"
#include "workbench/subscriber_module_library.h"
#include "workbench/traced_view.h"
#include "workbench/variant_custody.h"
#include "workbench/watchdog.h"
#include "workbench/workbench_report.h"
#include "zel/rtl/error_handling/result_codes.h"

namespace workbench {

using namespace client;
using namespace scenarios;
namespace {

namespace result = zel::result;
using hdcorvid::IMessageSubscriber;
using hdcorvid::IPropertyContainer;
using hdcorvid::MessageKey;

// Rounds of deliveries, counted over the process's run and every cycle of --reload: a child
// that goes on after another's death leaves out the rounds up to that one.
int32_t roundsBegun = 0;

// The run's part in the scenario's: its module subscribers, their deliveries through
// DeliveryRounds and their calls through ModuleCall, the checks of each family and the report.
class Workbench final : public RunHooks, private AdaptedCalls {
 public:
  Workbench(sim::Host& host, const Scenario& scenario, const std::string& source,
            SubscriberModuleLibrary* library, const WorkbenchOptions& options,
            ThreadedRounds& rounds, Watchdog& watchdog)
      : host_(host),
        source_(source),
        options_(options),
        deliveries_(scenario),
        book_(options.traceView),
        custody_(book_),
        rounds_(rounds),
        watchdog_(watchdog),
        subscribers_(book_, host.services, scenario, source_, library, options_, watchdog_, *this),
        log_(deliveries_, options_),
        references_(book_, subscribers_),
        balance_(host, subscribers_, log_, options.repeat),
        checks_(book_, deliveries_, options.slowMs),
        report_(book_, subscribers_, log_, deliveries_, options_),
        call_(book_, log_, keys_, watchdog_, options_, [this] { report_.PrintFindings(); }) {
    book_.SetCustody(&custody_);
  }

  // False, after the reason on standard error, when the subscriber module cannot serve the
  // scenario.
  bool MakeModuleSubscribers() {
    if (!subscribers_.MakeAll()) return false;
    report_.PrintFindings();
    return true;
  }
  void PrintSummary() { report_.PrintSummary(); }
  bool EverySubscriberGone() const { return subscribers_.EveryOneGone(); }
  // Runtime-check reports raised during the module subscribers' calls.
  int ReportsInCalls() const { return log_.RuntimeCheckReports(); }

 private:
  IMessageSubscriber* ModuleSubscriber(const SubscriberDef& definition) override {
    return subscribers_.AdapterOf(definition);
  }
  const std::vector<MessageDef>& Messages() const override { return deliveries_.Messages(); }
  std::vector<int32_t> Deliver(const MessageDef& message,
                               const std::function<int32_t()>& deliverOnce) override;
  size_t ModuleCalls() const override { return log_.Count(); }
  void ReportTraceLines() override { report_.ReportTraceLines(host_); }
  void PluginCreated(hdcorvid::IMessageSubscription* plugin) override {
    subscribers_.LendPlugin(plugin);
  }
  // The module subscriber unsubscribed itself through the lent plug-in: the scenario's
  // Unsubscribe then finds nothing.
  bool StillSubscribed(const SubscriberDef& definition) override {
    return subscribers_.StillSubscribed(definition);
  }
  void Unsubscribed() override;
  void Released() override;
  void ReportBalance() override { balance_.Report(); }

  zel::ResultCode Call(size_t index, IMessageSubscriber* user, const MessageKey* key,
                       IPropertyContainer* view) override {
    return call_.Make(index, subscribers_.Name(index), user, key, view);
  }
  void ReleasedTooOften(size_t index) override { references_.ReleasedTooOften(index); }

  std::vector<int32_t> DeliverRounds(const MessageDef& message,
                                     const std::function<int32_t()>& deliverOnce);
  void ReportRoundStateChanges(const MessageDef& message, unsigned repeat,
                               const std::vector<StateChange>& changes);
  void ReportCalls(size_t first);
  bool MadeEarlier(const MessageDef& message) override;
  [[noreturn]] void EndWithCorruptHeap(const MessageDef& message, unsigned repeat);

  sim::Host& host_;
  const std::string source_;
  const WorkbenchOptions options_;
  ScenarioDeliveries deliveries_;
  TraceBook book_;
  VariantCustody custody_;
  ThreadedRounds& rounds_;  // the process's: its threads outlive every cycle of --reload
  Watchdog& watchdog_;      // the process's, like rounds_
  KeyPages keys_;
  ModuleSubscribers subscribers_;
  CallLog log_;  // after the subscribers: its calls' stand-ins go first
  ReferenceChecks references_;
  BalanceChecks balance_;
  CallChecks checks_;
  WorkbenchReport report_;
  ModuleCall call_;
  std::string phase_;
  std::set<Check> roundStateReported_;
};

std::vector<int32_t> Workbench::Deliver(const MessageDef& message,
                                        const std::function<int32_t()>& deliverOnce) {
  phase_ = "delivering the message of line " + std::to_string(message.line) + " " +
           KeyText({message.messageClass, message.messageId}) + subscribers_.SubscribedTo(message);
  SetRunPhase(phase_.c_str());
  const size_t first = log_.Count();
  // A finding printed once for its subscriber and check counts at each delivery it is made in.
  const int problems = Problems() + report_.ProblemFindings();
  const std::vector<std::optional<uint32_t>> before = references_.ProbeAll();
  const std::vector<int32_t> received = DeliverRounds(message, deliverOnce);
  references_.NoteChanges(DeliveriesOf(message), before);
  custody_.CheckFreedBlocks();
  ReportCalls(first);
  report_.PrintFindings();
  if (Problems() + report_.ProblemFindings() > problems) {
    NoteFailedMessage(options_.failuresFile,
                      static_cast<size_t>(&message - deliveries_.Messages().data()));
  }
  return received;
}

// Its rounds are numbered on as if they were made: the rounds after it keep their numbers.
bool Workbench::MadeEarlier(const MessageDef&) {
  const int32_t last = roundsBegun + static_cast<int32_t>(options_.repeat) - 1;
  if (!RoundMadeEarlier(last)) return false;
  roundsBegun = last + 1;
  return true;
}

// Round by round, thread by thread.
std::vector<int32_t> Workbench::DeliverRounds(const MessageDef& message,
                                              const std::function<int32_t()>& deliverOnce) {
  const size_t index = static_cast<size_t>(&message - deliveries_.Messages().data());
  std::vector<int32_t> received;
  for (unsigned repeat = 0; repeat < options_.repeat; ++repeat) {
    const int32_t number = roundsBegun++;
    if (RoundMadeEarlier(number)) continue;  // an earlier child process made it
    BeginRound(number, DeliveriesOf(message) + ", repeat " + std::to_string(repeat + 1));
    balance_.RoundBegins();
    std::optional<ProcessStateWatch> watch;
    if (options_.threads > 1) watch.emplace();
    const std::vector<int32_t> round = rounds_.DeliverRound(index, repeat, deliverOnce);
    if (!HeapsIntact()) EndWithCorruptHeap(message, repeat);
    if (watch) ReportRoundStateChanges(message, repeat, watch->Compare());
    EndRound();
    received.insert(received.end(), round.begin(), round.end());
    balance_.RoundEnded(DeliveriesOf(message), repeat);
  }
  return received;
}

// The process-wide state a round of calls at once left changed, which no call's own guard could
// tell apart: the finding of the one module subscriber the message goes to, or a problem of
// the run, once for each check.
void Workbench::ReportRoundStateChanges(const MessageDef& message, unsigned repeat,
                                        const std::vector<StateChange>& changes) {
  std::vector<size_t> receivers;
  for (size_t i = 0; i < subscribers_.size(); ++i) {
    for (const scenarios::MessageKeyDef& key : subscribers_[i].definition->keys) {
      if (key.messageClass != message.messageClass || key.messageId != message.messageId) continue;
      receivers.push_back(i);
      break;
    }
  }
  const std::string round = DeliveriesOf(message) + ", repeat " + std::to_string(repeat + 1) +
                            ", from " + std::to_string(options_.threads) + " threads at once: ";
  for (const StateChange& change : changes) {
    if (receivers.size() == 1) {
      book_.Find(receivers.front(), change.check,
                 round + "ProcessMessage " + StateChangeWords({change}));
    } else if (roundStateReported_.insert(change.check).second) {
      Expect(false, round + "a ProcessMessage of" + subscribers_.SubscribedTo(message) + " " +
                        StateChangeWords({change}) + " (--threads 1 tells whose)");
    }
  }
}

// The round left a heap corrupted: nothing in this process can be trusted after it. What was
// found so far is printed, then the line naming the round; under a supervisor a new process
// goes on after the round.
void Workbench::EndWithCorruptHeap(const MessageDef& message, unsigned repeat) {
  report_.PrintFindings();
  scenarios::Expect(false, "a heap of the process was found corrupted (HeapValidate) after " +
                               DeliveriesOf(message) + subscribers_.SubscribedTo(message) +
                               ", repeat " + std::to_string(repeat + 1) +
                               ": ProcessMessage wrote outside a block it allocated (before its "
                               "start or past its end), freed one "
                               "twice or wrote into one after freeing it; the process ends here");
  fflush(stdout);
  if (ChildPage() != nullptr) {
    NoteReportedByChild();
  } else {
    printf("Result: %d problem(s); see the PROBLEM lines above.\n", scenarios::Problems());
    fflush(stdout);
  }
  _Exit(1);
}

// Each module subscriber's calls since first, what they did and the time they took; then
// what the calls themselves show.
void Workbench::ReportCalls(size_t first) {
  const std::vector<const CallRecord*> calls = log_.Since(first);
  for (size_t begin = 0, end = 0; begin < calls.size(); begin = end) {
    while (end < calls.size() && calls[end]->subscriber == calls[begin]->subscriber) ++end;
    const std::vector<const CallRecord*> own(calls.begin() + begin, calls.begin() + end);
    report_.PrintCalls(own);
    checks_.Check(own, report_.PrintTiming(own));
  }
}

// Before the plug-in's last Release: what the module subscribers left subscribed through it.
void Workbench::Unsubscribed() {
  DeliveriesOver();
  SetRunPhase("unsubscribing what the module subscribers left subscribed");
  subscribers_.EndPlugin();
  report_.PrintFindings();
}

// The count of each must be back where it was before Subscribe; then the workbench's own
// reference goes, and what the subscribers never released is released for them.
void Workbench::Released() {
  SetRunPhase("releasing the module's subscribers");
  references_.CheckFinalCounts();
  book_.ReleaseLeftovers();
  SetRunPhase("settling what the module's subscribers were lent");
  custody_.Settle();
  balance_.Attribute(subscribers_.SettleLent());
  report_.PrintFindings();
  report_.PrintOutsideSteps();
  SetRunPhase("ending the run");
}

// On Linux the module's runtime-check reports reach a hook found in its symbol table.
void ObserveModuleRuntimeChecks(const sim::ModuleLibrary& module) {
  InstallRuntimeCheckCounter();
  sim::ModuleControls controls;
  std::string why;
#if !defined(_WIN32)
  if (!sim::FindModuleControls(module, &controls, &why)) {
    printf("Runtime-check reports of the module cannot be observed: %s\n", why.c_str());
    return;
  }
  controls.setRuntimeCheckReportHook(&CountRuntimeCheckReport);
#else
  (void)module;
  (void)controls;
#endif
}

std::string Title(const std::string& source, const WorkbenchOptions& options) {
  std::string title = "Scenario: " + source;
  if (options.repeat > 1) title += ", each message " + std::to_string(options.repeat) + " times";
  if (options.threads > 1) {
    title += std::string(options.repeat > 1 ? "," : ", each message") + " from " +
             std::to_string(options.threads) + " threads at once";
  }
  return title;
}

// False when the subscriber module cannot serve the scenario (exit status 2).
bool RunLoaded(const sim::ModuleLibrary& module, SubscriberModuleLibrary* library,
               const Scenario& scenario, const std::string& source, const WorkbenchOptions& options,
               ThreadedRounds& rounds, Watchdog& watchdog) {
  sim::Host host;
  Workbench bench(host, scenario, source, library, options, rounds, watchdog);
  const bool served = bench.MakeModuleSubscribers();
  if (served) {
    RunScenario(module, scenario, Title(source, options), host, &bench);
    bench.PrintSummary();
  }
  if (library != nullptr && !bench.EverySubscriberGone()) library->KeepLoaded();
  if (!served) return false;
  const int outside = RuntimeCheckReports() - bench.ReportsInCalls();
  printf(
      "Runtime-check reports raised by the module: %d (%d during the module subscribers' "
      "calls)\n",
      RuntimeCheckReports(), bench.ReportsInCalls());
  Expect(outside == 0, "the module raised " + std::to_string(outside) +
                           " runtime-check report(s) outside the module subscribers' calls");
  return true;
}

// The run with the hdcorvid module loaded and its result; 2 when the subscriber module cannot
// serve it.
int RunWithModule(const sim::ModuleLibrary& module, SubscriberModuleLibrary* library,
                  const Scenario& scenario, const std::string& source,
                  const WorkbenchOptions& options, ThreadedRounds& rounds, Watchdog& watchdog) {
  printf("zelCanUnloadModule before any object: %d\n", module.canUnloadModule()());
  if (!RunLoaded(module, library, scenario, source, options, rounds, watchdog)) return 2;
  const zel::ResultCode canUnload = module.canUnloadModule()();
  printf("zelCanUnloadModule after every object was released: %d\n", canUnload);
  Expect(canUnload == result::kNoError, "the module still has live objects");
  return 0;
}

// --reload's cycles, each with its checks, the hdcorvid module loaded throughout. The module
// loaded to see that it can be used is freed first, and loaded and freed once more with
// nothing made: each cycle's counts begin before its load and leave out the bare load's.
int RunCycles(const sim::ModuleLibrary& module, std::unique_ptr<SubscriberModuleLibrary> library,
              const Scenario& scenario, const std::string& source, const WorkbenchOptions& options,
              ThreadedRounds& rounds, Watchdog& watchdog) {
  ModuleLifecycle lifecycle(options.reload, options.threads == 1);
  library.reset();
  lifecycle.BareLoadBegins();
  library = std::make_unique<SubscriberModuleLibrary>(options.subscriberModule);
  library.reset();
  lifecycle.BareLoadEnded();
  std::string file;
  file.reserve(4096);  // its block is counted before each load as after each free
  for (unsigned cycle = 1; cycle <= options.reload; ++cycle) {
    lifecycle.CycleBegins(cycle);
    library = std::make_unique<SubscriberModuleLibrary>(options.subscriberModule);
    printf("\n== Cycle %u of %u: the subscriber module loaded (--reload)\n", cycle, options.reload);
    if (!library->loaded()) {
      TagNextFinding("", kLifecycleCase);
      Expect(false, "cycle " + std::to_string(cycle) + " of " + std::to_string(options.reload) +
                        ": the subscriber module could not be loaded again: " + library->error());
      return 1;
    }
    const int status =
        RunWithModule(module, library.get(), scenario, source, options, rounds, watchdog);
    if (status != 0) return status;
    const bool free = !library->keptLoaded() && lifecycle.ThreadsEnded();
    if (!free) library->KeepLoaded();
    file = library->file();
    library.reset();
    lifecycle.CycleEnded(file, free);
  }
  return 0;
}

}  // namespace

int RunWorkbench(const std::string& modulePath, const Scenario& scenario, const std::string& source,
                 const WorkbenchOptions& options) {
  std::unique_ptr<SubscriberModuleLibrary> library;
  if (!options.subscriberModule.empty()) {
    library = std::make_unique<SubscriberModuleLibrary>(options.subscriberModule);
    if (!library->loaded()) {
      fprintf(stderr, "%s: cannot use it as a subscriber module: %s\n",
              options.subscriberModule.c_str(), library->error().c_str());
      return 2;
    }
  }
  InstallTopLevelFaultHandler();
  SetSubscriberModuleForFrames(options.subscriberModule);
  SetDumpFolder(options.dumpFolder);
  printf("hdcorvid workbench: loading %s\n", modulePath.c_str());
  if (library) printf("Subscriber module: %s\n", options.subscriberModule.c_str());
  const std::string seed = std::to_string(options.seed);
  printf("Seed: %s (--seed %s makes this run's choices again)\n", seed.c_str(), seed.c_str());
  sim::ModuleLibrary module(modulePath);
  if (!module.loaded()) {
    printf("PROBLEM: %s\n", module.error().c_str());
    return 1;
  }
  ObserveModuleRuntimeChecks(module);
  ThreadedRounds rounds(options.threads, options.seed);
  Watchdog watchdog(std::chrono::milliseconds(options.timeoutMs));
  const int status =
      library && options.reload != 0
          ? RunCycles(module, std::move(library), scenario, source, options, rounds, watchdog)
          : RunWithModule(module, library.get(), scenario, source, options, rounds, watchdog);
  if (status != 0) return status;
  if (ChildPage() != nullptr) return Problems() == 0 ? 0 : 1;  // the supervisor's result
  if (Problems() == 0) {
    puts("Result: no problem found; every host allocator is balanced and the module can unload.");
    return 0;
  }
  printf("Result: %d problem(s); see the PROBLEM lines above.\n", Problems());
  return 1;
}

}  // namespace workbench
