#include "workbench/workbench.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

#include "client/runtime_checks.h"
#include "scenario/report.h"
#include "scenario/runner.h"
#include "sim/host.h"
#include "sim/module_controls.h"
#include "sim/module_library.h"
#include "workbench/child_marker.h"
#include "workbench/crash_handlers.h"
#include "workbench/delivery_threads.h"
#include "workbench/fault_guards.h"
#include "workbench/key_pages.h"
#include "workbench/lent_services.h"
#include "workbench/stack_frames.h"
#include "workbench/subscriber_module_library.h"
#include "workbench/supervisor.h"
#include "workbench/traced_view.h"
#include "workbench/variant_custody.h"
#include "workbench/watchdog.h"
#include "zel/rtl/error_handling/result_codes.h"

namespace workbench {

using namespace client;
using namespace scenarios;
namespace {

namespace result = zel::result;
using hdcorvid::IMessageSubscriber;
using hdcorvid::IPropertyContainer;
using hdcorvid::MessageKey;

// Which delivery the calling thread makes: set around each Corvid delivery.
struct DeliveryOnThread {
  size_t message;
  unsigned repeat, thread;
};
thread_local const DeliveryOnThread* deliveryOnThread = nullptr;

class DeliveryScope {
 public:
  explicit DeliveryScope(const DeliveryOnThread& delivery) : delivery_(delivery) {
    deliveryOnThread = &delivery_;
  }
  DeliveryScope(const DeliveryScope&) = delete;
  DeliveryScope& operator=(const DeliveryScope&) = delete;
  ~DeliveryScope() { deliveryOnThread = nullptr; }

 private:
  const DeliveryOnThread delivery_;
};

// The value at rank ceil(fraction x count) of the sorted values (nearest rank).
double Percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  size_t rank = static_cast<size_t>(std::ceil(fraction * static_cast<double>(values.size())));
  rank = std::min(std::max<size_t>(rank, 1), values.size());
  return values[rank - 1];
}

std::string Milliseconds(double value) {
  char text[32];
  snprintf(text, sizeof text, "%.3f ms", value);
  return text;
}

const char* CheckName(Check check) {
  switch (check) {
    case Check::kCreation:
      return "creation";
    case Check::kReferences:
      return "reference count";
    case Check::kHostBlocks:
      return "host-allocator blocks";
    case Check::kRuntimeChecks:
      return "runtime-check reports";
    case Check::kStructuredException:
      return "structured exception";
    case Check::kCppException:
      return "C++ exception";
    case Check::kResultType:
      return "processing result type";
    case Check::kLateView:
      return "view used after its delivery";
    case Check::kLateItem:
      return "item used after its last Release";
    case Check::kKeptItem:
      return "item never released";
    case Check::kKeptIo:
      return "IO object never released";
    case Check::kVariantContent:
      return "Variant content";
    case Check::kKeptKey:
      return "key used after its delivery";
    case Check::kNeverDestroyed:
      return "not destroyed at its last Release";
    case Check::kObjectRules:
      return "QueryInterface rules";
    case Check::kServiceReferences:
      return "host services";
    case Check::kSubscriptionLeft:
      return "subscription left";
    case Check::kPluginInDelivery:
      return "plug-in called from ProcessMessage";
    case Check::kStackOverflow:
      return "stack overflow";
    case Check::kFailureReturned:
      return "failure returned (warning)";
    case Check::kSlow:
      return "slow (warning)";
    case Check::kInitialReferences:
      return "references at creation (warning)";
  }
  return "?";
}

class Workbench;

// Stands where the module's subscriber would be subscribed: AddRef and Release are the
// subscriber's own, so the module's counting is observed on its object; ProcessMessage
// runs the subscriber's through the workbench.
class SubscriberAdapter final : public IMessageSubscriber {
 public:
  // holdsOne: the workbench holds the reference user was created with (a subscriber of the
  // scenario); otherwise user is another object of the module's, subscribed by the module.
  SubscriberAdapter(Workbench& bench, size_t index, IMessageSubscriber* user, bool holdsOne = true)
      : bench_(bench), index_(index), user_(user), holdsOne_(holdsOne) {}

  uint32_t ZEL_CALL AddRef() override { return gone_ ? 0 : user_->AddRef(); }
  uint32_t ZEL_CALL Release() override;
  zel::ResultCode ZEL_CALL QueryInterface(zel::InterfaceId iid, void** out) override {
    return gone_ ? result::kUnexpected : user_->QueryInterface(iid, out);
  }
  zel::ResultCode ZEL_CALL ProcessMessage(const MessageKey* key, IPropertyContainer* view) override;

  // The subscriber's count as an AddRef and a Release return it; none once it is gone.
  std::optional<uint32_t> Probe() {
    if (gone_) return std::nullopt;
    user_->AddRef();
    return user_->Release();
  }
  // The workbench's own reference, the one the subscriber was created with.
  uint32_t ReleaseOwn() {
    if (gone_) return 0;
    gone_ = true;
    return user_->Release();
  }
  bool gone() const { return gone_; }
  IMessageSubscriber* user() const { return user_; }

 private:
  Workbench& bench_;
  const size_t index_;
  IMessageSubscriber* const user_;
  const bool holdsOne_;
  std::atomic<bool> gone_{false};
};

// What the workbench keeps of one module subscriber.
struct SubscriberEntry {
  const SubscriberDef* definition;
  std::unique_ptr<SubscriberAdapter> adapter;
  uint32_t created = 1;        // its count before Subscribe
  std::string firstChange;     // the deliveries during which its count first moved
  std::map<Check, int> found;  // findings by check, shown or not
};

class Workbench final : public RunHooks {
 public:
  Workbench(sim::Host& host, const Scenario& scenario, const std::string& source,
            SubscriberModuleLibrary* library, const WorkbenchOptions& options)
      : host_(host),
        scenario_(scenario),
        source_(source),
        library_(library),
        options_(options),
        book_(options.traceView),
        custody_(book_),
        threads_(options.threads),
        watchdog_(std::chrono::milliseconds(options.timeoutMs)) {
    book_.SetCustody(&custody_);
  }

  // The plug-in is made: every module subscriber may have it from its lent host services.
  void PluginCreated(hdcorvid::IMessageSubscription* plugin) override {
    for (auto& lent : lent_) {
      lent->LendPlugin(plugin, [this, &lent](IMessageSubscriber* subscriber) {
        return AdapterFor(subscriber, lent->subscriber());
      });
    }
  }

  // The module subscriber unsubscribed itself through the lent plug-in: the scenario's
  // Unsubscribe then finds nothing.
  bool StillSubscribed(const SubscriberDef& definition) override {
    for (size_t i = 0; i < subscribers_.size(); ++i) {
      if (subscribers_[i].definition != &definition || !subscribers_[i].adapter) continue;
      return !lent_[i]->UnsubscribedItself(subscribers_[i].adapter.get());
    }
    return true;
  }

  // Before the plug-in's last Release: what the module subscribers left subscribed through it.
  void Unsubscribed() override {
    DeliveriesOver();
    SetRunPhase("unsubscribing what the module subscribers left subscribed");
    for (auto& lent : lent_) lent->EndPlugin();
    PrintFindings();
  }

  // False, after the reason on standard error, when the subscriber module cannot serve the
  // scenario: it speaks another version of the contract or does not know a name.
  bool MakeModuleSubscribers() {
    SetRunPhase("making the module's subscribers (hdcorvidCreateSubscriber)");
    bool any = false;
    for (const SubscriberDef& definition : scenario_.subscribers) {
      if (!definition.fromModule) continue;
      if (!any) puts("\n== Subscribers made by the subscriber module");
      any = true;
      if (MakeModuleSubscriber(definition)) continue;
      for (auto& made : subscribers_) {
        if (made.adapter && made.adapter->ReleaseOwn() != 0) keepLoaded_ = true;
      }
      return false;
    }
    PrintFindings();
    return true;
  }

  IMessageSubscriber* ModuleSubscriber(const SubscriberDef& definition) override {
    for (auto& subscriber : subscribers_) {
      if (subscriber.definition == &definition) return subscriber.adapter.get();
    }
    return nullptr;
  }

  std::vector<int32_t> Deliver(const MessageDef& message,
                               const std::function<int32_t()>& deliverOnce) override {
    const size_t index = static_cast<size_t>(&message - scenario_.messages.data());
    phase_ = "delivering the message of line " + std::to_string(message.line) + " " +
             KeyText({message.messageClass, message.messageId}) + ModuleSubscribersOf(message);
    SetRunPhase(phase_.c_str());
    const size_t first = CallCount();
    const std::vector<std::optional<uint32_t>> before = ProbeAll();
    std::vector<int32_t> received(options_.repeat * options_.threads);
    for (unsigned repeat = 0; repeat < options_.repeat; ++repeat) {
      const int32_t round = nextRound_++;
      if (RoundMadeEarlier(round)) continue;
      BeginRound(round, Deliveries(message) + ", repeat " + std::to_string(repeat + 1));
      const int64_t blocks = host_.allocator.OutstandingBlocks();
      const size_t firstOfRound = CallCount();
      threads_.Run([&](unsigned thread) {
        DeliveryScope scope({index, repeat, thread});
        received[repeat * options_.threads + thread] = deliverOnce();
      });
      EndRound();
      NoteBlocks(message, repeat, blocks, firstOfRound);
    }
    WithoutRoundsMadeEarlier(received);
    NoteReferenceChanges(message, before);
    custody_.CheckFreedBlocks();
    ReportCalls(first);
    PrintFindings();
    return received;
  }

  size_t ModuleCalls() const override { return CallCount(); }

  // From several threads at once the lines come in no order: each distinct one with its count.
  void ReportTraceLines() override {
    if (options_.threads == 1) return workbench::ReportTraceLines(host_);
    std::map<std::string, size_t> counts;
    for (const sim::TraceLine& line : host_.tracer.Lines()) {
      ++counts["[" + std::to_string(line.level) + "] " + line.text];
    }
    printf("Trace lines received by the host, each distinct one with its count:%s\n",
           counts.empty() ? " none" : "");
    for (const auto& [line, count] : counts) {
      printf("  %s (%u times)\n", line.c_str(), static_cast<unsigned>(count));
    }
  }

  // The count of each must be back where it was before Subscribe; then the workbench's own
  // reference goes, and what the subscribers never released is released for them.
  void Released() override {
    SetRunPhase("releasing the module's subscribers");
    for (size_t i = 0; i < subscribers_.size(); ++i) CheckFinalCount(i);
    book_.ReleaseLeftovers();
    SetRunPhase("settling what the module's subscribers were lent");
    custody_.Settle();
    for (auto& lent : lent_) {
      const LentServices::Left left = lent->Settle();
      attributedBlocks_ += left.blocks;
      attributedBuffers_ += left.buffers;
    }
    PrintFindings();
    PrintOutsideSteps();
    SetRunPhase("ending the run");
  }

  void ReportBalance() override {
    const int64_t blocks = host_.allocator.OutstandingBlocks();
    std::string why;
    const bool balanced = host_.Balanced(&why);
    printf("Host allocator: %lld blocks outstanding; host objects %s\n",
           static_cast<long long>(blocks), balanced ? "balanced" : "NOT balanced");
    if (blocks > attributedBlocks_) ReportOutstandingBlocks(blocks - attributedBlocks_);
    const std::string others = WithoutAttributedLines(why);
    Expect(others.empty(), "the simulated host is not balanced: " + others);
  }

  // One ProcessMessage of subscriber index, made by its adapter.
  zel::ResultCode Call(size_t index, IMessageSubscriber* user, const MessageKey* key,
                       IPropertyContainer* view) {
    CallRecord& call = NewCall(index);
    call.view = std::make_unique<TracedContainer>(book_, call, TracedContainer::Role::kView, view);
    const std::string who = "PROBLEM: " + Name(index) + ", " + call.delivery + ": ProcessMessage";
    const std::string hang =
        who + " did not return within " + std::to_string(options_.timeoutMs) + " ms (--timeout-ms)";
    const std::string crash = who + " crashed the process\n";
    const MessageKey* lentKey = keys_.Lend(*key, call.delivery);
    TraceBook::CallScope current(call);
    RuntimeCheckTarget checks(&call.runtimeCheckReports);
    CrashNote note(crash);
    MarkedCall marked(deliveryOnThread != nullptr ? deliveryOnThread->thread : 0,
                      Name(index) + ", " + call.delivery);
    Watchdog::Watch watch(watchdog_, hang);
    const auto start = std::chrono::steady_clock::now();
    call.returned = CallGuarded(user, lentKey != nullptr ? lentKey : key, call);
    const double total =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    call.milliseconds = std::max(0.0, total - call.standInNanoseconds.load() / 1e6);
    call.view->End();
    keys_.Retire(lentKey);
    return call.returned;
  }

  // The subscriber's count reached 0 at the module's Release: the workbench's own reference
  // was given back by someone else.
  void ReleasedTooOften(size_t index) {
    book_.Find(index, Check::kReferences,
               "at the module's Release (Unsubscribe): its count reached 0 while the workbench "
               "still held the reference it was created with; more references were given back "
               "than taken");
  }

  void PrintSummary() {
    puts("\n== Workbench summary");
    for (size_t i = 0; i < subscribers_.size(); ++i) {
      std::string found;
      for (const auto& [check, count] : subscribers_[i].found) {
        found += (found.empty() ? "" : ", ") + std::string(CheckName(check)) + " (" +
                 std::to_string(count) + ")";
      }
      printf("  %s: %u call(s); %s\n", Name(i).c_str(), CallsOf(i),
             found.empty() ? "nothing found" : ("found: " + found).c_str());
    }
    if (warnings_ != 0) printf("Warnings: %d (--strict makes them problems)\n", warnings_);
  }

  // The module's objects may be alive still when a subscriber's last Release did not come.
  bool EverySubscriberGone() const { return !keepLoaded_; }

  // Runtime-check reports raised during the module subscribers' calls.
  int ReportsInCalls() const {
    std::lock_guard<std::mutex> hold(callsMutex_);
    int reports = 0;
    for (const auto& call : calls_) reports += call->runtimeCheckReports.load();
    return reports;
  }

 private:
  bool MakeModuleSubscriber(const SubscriberDef& definition) {
    IMessageSubscriber* user = nullptr;
    constexpr uint32_t kUnwritten = 0xCDCDCDCDu;
    uint32_t version = kUnwritten;
    lent_.push_back(std::make_unique<LentServices>(book_, subscribers_.size(), host_.services));
    const std::string hang = "PROBLEM: " + definition.name + ": hdcorvidCreateSubscriber did not " +
                             "return within " + std::to_string(options_.timeoutMs) +
                             " ms (--timeout-ms)";
    zel::ResultCode code;
    {
      Watchdog::Watch watch(watchdog_, hang);
      code = library_->create()(hdcorvid::kSubscriberModuleVersion, lent_.back()->services(),
                                definition.name.c_str(), &version, &user);
    }
    if (version == kUnwritten || version == 0) {
      printf("hdcorvidCreateSubscriber(%u, \"%s\"): %s, module version %s\n",
             hdcorvid::kSubscriberModuleVersion, definition.name.c_str(), Described(code).c_str(),
             version == 0 ? "0" : "not written");
      fprintf(stderr,
              "%s: hdcorvidCreateSubscriber %s: a subscriber module writes its "
              "kSubscriberModuleVersion (%u) to *moduleVersion first, on every call, also when it "
              "refuses\n",
              options_.subscriberModule.c_str(),
              version == 0 ? "wrote version 0 to *moduleVersion" : "left *moduleVersion unwritten",
              hdcorvid::kSubscriberModuleVersion);
      Keep(user);
      return false;
    }
    printf("hdcorvidCreateSubscriber(%u, \"%s\"): %s, module version %u\n",
           hdcorvid::kSubscriberModuleVersion, definition.name.c_str(), Described(code).c_str(),
           static_cast<unsigned>(version));
    if (version != hdcorvid::kSubscriberModuleVersion || code == result::kInvalidVersion) {
      fprintf(stderr,
              "%s: the subscriber module speaks version %u of the subscriber-module contract, "
              "this workbench version %u: build it against this SDK\n",
              options_.subscriberModule.c_str(), static_cast<unsigned>(version),
              hdcorvid::kSubscriberModuleVersion);
      Keep(user);
      return false;
    }
    if (code == result::kNotFound) {
      fprintf(stderr, "%s:%d: the subscriber module makes no subscriber named %s (%s)\n",
              source_.c_str(), definition.line, definition.name.c_str(), Described(code).c_str());
      Keep(user);
      return false;
    }
    const size_t index = subscribers_.size();
    subscribers_.push_back({&definition, nullptr, 1, "", {}});
    if (zel::Failed(code) || user == nullptr) {
      book_.Find(index, Check::kCreation,
                 "hdcorvidCreateSubscriber gave " + Described(code) +
                     (user == nullptr ? " and no subscriber" : " and a subscriber") +
                     "; the subscriber is left out");
      Keep(user);
      return true;
    }
    subscribers_.back().adapter = std::make_unique<SubscriberAdapter>(*this, index, user);
    user->AddRef();
    const uint32_t created = user->Release();
    ProbeObjectRules(index, user, created);
    subscribers_.back().created = created;
    printf("  %s: %u reference(s)\n", definition.name.c_str(), static_cast<unsigned>(created));
    if (created != 1) {
      book_.Find(index, Check::kInitialReferences,
                 "made with " + std::to_string(created) +
                     " references, not one: the contract gives the caller exactly one");
    }
    return true;
  }

  // A subscriber the workbench will not use: its reference is not given back (a module that
  // refuses may not expect it), so the module must stay loaded.
  // " to NAME, NAME", the module subscribers subscribed to message's key in the scenario.
  std::string ModuleSubscribersOf(const MessageDef& message) const {
    std::string names;
    for (const SubscriberEntry& entry : subscribers_) {
      for (const MessageKeyDef& key : entry.definition->keys) {
        if (key.messageClass != message.messageClass || key.messageId != message.messageId)
          continue;
        names += (names.empty() ? " to " : ", ") + entry.definition->name;
        break;
      }
    }
    return names;
  }

  // The object rules, once before the first subscription: QueryInterface of 0 gives the
  // subscriber itself with one more reference, an unknown id a failure and null, the count
  // unchanged. (IMessageSubscriber has no interface id of its own to ask for.)
  void ProbeObjectRules(size_t index, IMessageSubscriber* user, uint32_t created) {
    auto count = [user] {
      user->AddRef();
      return user->Release();
    };
    void* out = nullptr;
    zel::ResultCode code = user->QueryInterface(zel::iid::kObject, &out);
    const uint32_t afterOwn = count();
    if (zel::Failed(code) || out == nullptr) {
      book_.Find(index, Check::kObjectRules,
                 "QueryInterface(0) gave " + Described(code) + (out == nullptr ? " and null" : "") +
                     ": every object answers interface 0 with itself and one more reference");
    } else if (out != static_cast<void*>(static_cast<zel::IObject*>(user))) {
      book_.Find(index, Check::kObjectRules,
                 "QueryInterface(0) gave another object than the subscriber itself");
    } else if (afterOwn != created + 1) {
      book_.Find(index, Check::kObjectRules,
                 "QueryInterface(0) gave itself but its count went from " +
                     std::to_string(created) + " to " + std::to_string(afterOwn) +
                     ": it must take exactly one reference");
    }
    // Exactly what the call took goes back, so a broken count is not made worse.
    for (uint32_t taken = afterOwn; taken > created; --taken) user->Release();
    constexpr zel::InterfaceId kUnknown = 0x5EB5C0DEu;
    out = nullptr;
    code = user->QueryInterface(kUnknown, &out);
    const uint32_t afterUnknown = count();
    if (zel::Succeeded(code)) {
      book_.Find(index, Check::kObjectRules,
                 "QueryInterface of an unknown id (0x5eb5c0de) gave " + Described(code) +
                     (out == nullptr ? " with null" : "") +
                     ": an id it does not implement is a failure (0x80000001) with null");
      for (uint32_t taken = afterUnknown; taken > created; --taken) user->Release();
    } else if (out != nullptr) {
      book_.Find(index, Check::kObjectRules,
                 "QueryInterface of an unknown id (0x5eb5c0de) failed but left *out non-null: a "
                 "failure writes null");
    } else if (afterUnknown != created) {
      book_.Find(index, Check::kObjectRules,
                 "QueryInterface of an unknown id (0x5eb5c0de) failed but its count went from " +
                     std::to_string(created) + " to " + std::to_string(afterUnknown));
    }
  }

  // The adapter the plug-in is to see for subscriber, which the module passes to Subscribe or
  // Unsubscribe through lender's plug-in.
  IMessageSubscriber* AdapterFor(IMessageSubscriber* subscriber, size_t lender) {
    for (auto& entry : subscribers_) {
      if (entry.adapter && entry.adapter->user() == subscriber) return entry.adapter.get();
    }
    std::lock_guard<std::mutex> hold(extraMutex_);
    for (auto& adapter : extraAdapters_) {
      if (adapter->user() == subscriber) return adapter.get();
    }
    if (subscriber == nullptr) return nullptr;
    extraAdapters_.push_back(std::make_unique<SubscriberAdapter>(*this, lender, subscriber, false));
    return extraAdapters_.back().get();
  }

  void Keep(IMessageSubscriber* user) {
    if (user != nullptr) keepLoaded_ = true;
  }

  const std::string& Name(size_t index) const { return subscribers_[index].definition->name; }

  std::string Delivery(size_t message, unsigned repeat, unsigned thread) const {
    if (message >= scenario_.messages.size()) return "a delivery outside the scenario";
    const MessageDef& definition = scenario_.messages[message];
    std::string text = "the delivery of line " + std::to_string(definition.line) + " " +
                       KeyText({definition.messageClass, definition.messageId});
    if (options_.repeat > 1) text += ", repeat " + std::to_string(repeat + 1);
    if (options_.threads > 1) text += ", thread " + std::to_string(thread + 1);
    return text;
  }

  // The deliveries of rounds an earlier child made are not this child's to report.
  void WithoutRoundsMadeEarlier(std::vector<int32_t>& received) const {
    const int32_t first = nextRound_ - static_cast<int32_t>(options_.repeat);
    size_t kept = 0;
    for (unsigned repeat = 0; repeat < options_.repeat; ++repeat) {
      if (RoundMadeEarlier(first + static_cast<int32_t>(repeat))) continue;
      for (unsigned thread = 0; thread < options_.threads; ++thread) {
        received[kept++] = received[repeat * options_.threads + thread];
      }
    }
    received.resize(kept);
  }

  std::string Deliveries(const MessageDef& message) const {
    return "the deliveries of line " + std::to_string(message.line) + " " +
           KeyText({message.messageClass, message.messageId});
  }

  CallRecord& NewCall(size_t index) {
    const DeliveryOnThread delivery =
        deliveryOnThread != nullptr ? *deliveryOnThread : DeliveryOnThread{SIZE_MAX, 0, 0};
    auto call =
        std::make_unique<CallRecord>(index, delivery.message, delivery.repeat, delivery.thread,
                                     Delivery(delivery.message, delivery.repeat, delivery.thread));
    std::lock_guard<std::mutex> hold(callsMutex_);
    calls_.push_back(std::move(call));
    return *calls_.back();
  }

  size_t CallCount() const {
    std::lock_guard<std::mutex> hold(callsMutex_);
    return calls_.size();
  }

  unsigned CallsOf(size_t index) const {
    std::lock_guard<std::mutex> hold(callsMutex_);
    return static_cast<unsigned>(std::count_if(
        calls_.begin(), calls_.end(), [&](const auto& call) { return call->subscriber == index; }));
  }

  // The calls from first on, in the order subscriber, repeat, thread.
  std::vector<const CallRecord*> CallsSince(size_t first) const {
    std::vector<const CallRecord*> calls;
    {
      std::lock_guard<std::mutex> hold(callsMutex_);
      for (size_t i = first; i < calls_.size(); ++i) calls.push_back(calls_[i].get());
    }
    std::stable_sort(calls.begin(), calls.end(), [](const CallRecord* a, const CallRecord* b) {
      return std::tie(a->subscriber, a->repeat, a->thread) <
             std::tie(b->subscriber, b->repeat, b->thread);
    });
    return calls;
  }

  zel::ResultCode CallGuarded(IMessageSubscriber* user, const MessageKey* key, CallRecord& call) {
#if defined(_WIN32) && defined(__i386__)
    zel::ResultCode code = result::kNoError;
    const void* address = nullptr;
    const std::optional<uint32_t> raised =
        CatchStructuredException([&] { code = CallCatchingCpp(user, key, call); }, &address);
    if (!raised) return code;
    call.abandonedBy = "the structured exception " + StructuredExceptionText(*raised);
    constexpr uint32_t kStackOverflow = 0xC00000FDu;
    if (*raised == kStackOverflow) {
      const bool restored = RestoreStackGuard();
      book_.Find(call.subscriber, Check::kStackOverflow,
                 call.delivery + ": a stack overflow (" + StructuredExceptionText(*raised) +
                     ") in ProcessMessage: too deep a recursion or too large locals; the " +
                     "workbench caught it" +
                     (restored ? ", gave the thread its guard page back and went on" : ""));
      if (!restored) EndAfterStackOverflow();
      return result::kUnexpected;
    }
    if (const char* delivery = KeyPages::RetiredAt(address)) {
      book_.Find(call.subscriber, Check::kKeptKey,
                 call.delivery + ": it read the key of " + delivery +
                     " after that delivery ended (an access violation, caught): the key is lent "
                     "for the call only, copy the MessageKey to keep it");
      return result::kUnexpected;
    }
    book_.Find(call.subscriber, Check::kStructuredException,
               call.delivery + ": " + call.abandonedBy +
                   " left ProcessMessage; the workbench caught it and went on");
    return result::kUnexpected;
#else
    return CallCatchingCpp(user, key, call);
#endif
  }

#if defined(_WIN32) && defined(__i386__)
  // Without its guard page the thread's next overflow would end it unexplained: the run ends.
  [[noreturn]] void EndAfterStackOverflow() {
    PrintFindings();
    puts(
        "The thread's guard page could not be restored after the stack overflow: the run "
        "ends here.");
    if (ChildPage() != nullptr) {
      NoteReportedByChild();
    } else {
      printf("Result: %d problem(s); see the PROBLEM lines above.\n", Problems());
    }
    fflush(stdout);
    _Exit(1);
  }
#endif

  zel::ResultCode CallCatchingCpp(IMessageSubscriber* user, const MessageKey* key,
                                  CallRecord& call) {
    try {
      return user->ProcessMessage(key, call.view.get());
    } catch (...) {
      call.abandonedBy = "a C++ exception";
      book_.Find(call.subscriber, Check::kCppException,
                 call.delivery +
                     ": a C++ exception left ProcessMessage; the workbench caught it "
                     "and went on");
      return result::kUnexpected;
    }
  }

  std::vector<std::optional<uint32_t>> ProbeAll() {
    std::vector<std::optional<uint32_t>> counts;
    for (auto& subscriber : subscribers_) {
      counts.push_back(subscriber.adapter ? subscriber.adapter->Probe() : std::nullopt);
    }
    return counts;
  }

  void NoteReferenceChanges(const MessageDef& message,
                            const std::vector<std::optional<uint32_t>>& before) {
    const std::vector<std::optional<uint32_t>> after = ProbeAll();
    for (size_t i = 0; i < subscribers_.size(); ++i) {
      if (after[i] != before[i] && subscribers_[i].firstChange.empty()) {
        subscribers_[i].firstChange = Deliveries(message);
      }
    }
  }

  void CheckFinalCount(size_t index) {
    SubscriberAdapter* adapter = subscribers_[index].adapter.get();
    if (adapter == nullptr) return;
    if (adapter->gone()) {
      keepLoaded_ = true;  // the subscriber destroyed itself early: nothing says how
      return;
    }
    const uint32_t created = subscribers_[index].created;
    const uint32_t now = *adapter->Probe();
    if (now != created) {
      std::string what = "after Unsubscribe: its reference count is " + std::to_string(now) +
                         ", it was " + std::to_string(created) + " before Subscribe; " +
                         (now > created ? "a reference it took was never given back"
                                        : "more references were given back than taken");
      if (!subscribers_[index].firstChange.empty()) {
        what += "; it first changed during " + subscribers_[index].firstChange;
      }
      book_.Find(index, Check::kReferences, what);
    }
    const uint32_t last = adapter->ReleaseOwn();
    if (last == 0) return;
    keepLoaded_ = true;
    if (now == created) {
      book_.Find(index, Check::kNeverDestroyed,
                 "at its last Release (the workbench's, after Unsubscribe): its count became " +
                     std::to_string(last) +
                     ", not 0, so it is never destroyed; a subscriber starts with one reference "
                     "(the caller's) and destroys itself when its count reaches 0");
    }
  }

  // The first round after which more host blocks were outstanding than before it.
  void NoteBlocks(const MessageDef& message, unsigned repeat, int64_t before, size_t firstCall) {
    if (blocksGrew_ || host_.allocator.OutstandingBlocks() <= before) return;
    blocksGrew_ = true;
    std::vector<size_t> callers;
    for (const CallRecord* call : CallsSince(firstCall)) {
      if (std::find(callers.begin(), callers.end(), call->subscriber) == callers.end()) {
        callers.push_back(call->subscriber);
      }
    }
    blocksCallers_ = callers;
    blocksWhen_ =
        Deliveries(message) + (options_.repeat > 1 ? ", repeat " + std::to_string(repeat + 1) : "");
  }

  void ReportOutstandingBlocks(int64_t blocks) {
    const std::string count = std::to_string(blocks) + " block(s) of the host allocator were " +
                              "still outstanding at the end of the run";
    if (blocksCallers_.empty()) {
      Expect(false, count + ", and no delivery left more than it found");
      return;
    }
    for (size_t index : blocksCallers_) {
      ++subscribers_[index].found[Check::kHostBlocks];
      Expect(false, Name(index) + ", " + blocksWhen_ + ": " + count +
                        "; these were the first deliveries after which more were outstanding "
                        "than before");
    }
  }

  // Host::Balanced's lines without the one of the blocks, reported on their own, and the one of
  // the trace buffers when the module subscribers' findings named them all.
  std::string WithoutAttributedLines(const std::string& why) const {
    const std::string buffers =
        "tracer: " + std::to_string(attributedBuffers_) + " buffers outstanding";
    std::string others;
    size_t start = 0;
    while (start < why.size()) {
      size_t end = why.find('\n', start);
      if (end == std::string::npos) end = why.size();
      const std::string line = why.substr(start, end - start);
      const bool blocks = line.rfind("allocator: ", 0) == 0 &&
                          line.find(" blocks outstanding") != std::string::npos;
      const bool attributed = attributedBuffers_ != 0 && line == buffers;
      if (!blocks && !attributed && !line.empty()) others += (others.empty() ? "" : "; ") + line;
      start = end + 1;
    }
    return others;
  }

  // Each module subscriber's calls since first: what each did, equal calls once, and the
  // time they took; then what the calls themselves show.
  void ReportCalls(size_t first) {
    const std::vector<const CallRecord*> calls = CallsSince(first);
    for (size_t begin = 0, end = 0; begin < calls.size(); begin = end) {
      while (end < calls.size() && calls[end]->subscriber == calls[begin]->subscriber) ++end;
      const std::vector<const CallRecord*> own(calls.begin() + begin, calls.begin() + end);
      PrintCallsOf(own);
      PrintTiming(own);
      for (const CallRecord* call : own) FindInCall(*call);
    }
  }

  void PrintCallsOf(const std::vector<const CallRecord*>& calls) {
    const std::string& name = Name(calls.front()->subscriber);
    std::vector<std::pair<std::string, size_t>> distinct;
    for (const CallRecord* call : calls) {
      const std::string block = Rendered(*call);
      auto same = std::find_if(distinct.begin(), distinct.end(),
                               [&](const auto& entry) { return entry.first == block; });
      if (same == distinct.end()) {
        distinct.emplace_back(block, 1);
      } else {
        ++same->second;
      }
    }
    for (const auto& [block, count] : distinct) {
      if (calls.size() > 1 && distinct.size() == 1) {
        printf("  %s: %u calls, all alike:\n", name.c_str(), static_cast<unsigned>(count));
      } else if (calls.size() > 1) {
        printf("  %s: %u of %u calls:\n", name.c_str(), static_cast<unsigned>(count),
               static_cast<unsigned>(calls.size()));
      }
      fputs(block.c_str(), stdout);
    }
  }

  std::string Rendered(const CallRecord& call) const {
    const std::string prefix = "  " + Name(call.subscriber) + ": ";
    const MessageDef& message =
        scenario_.messages[std::min(call.message, scenario_.messages.size() - 1)];
    const std::string head = "ProcessMessage" + KeyText({message.messageClass, message.messageId});
    std::string block;
    if (book_.tracing()) {
      block += prefix + head + "\n";
      for (const std::string& step : call.steps) block += prefix + step + "\n";
    }
    std::string outcome =
        call.resultSet ? "set the result to " + std::to_string(*call.resultSet) : "set no result";
    outcome += call.abandonedBy.empty() ? ", returned " + Described(call.returned)
                                        : ", left by " + call.abandonedBy;
    return block + prefix + (book_.tracing() ? "" : head + ": ") + outcome + "\n";
  }

  void PrintTiming(const std::vector<const CallRecord*>& calls) {
    std::vector<double> times;
    for (const CallRecord* call : calls) times.push_back(call->milliseconds);
    const size_t index = calls.front()->subscriber;
    const double median = Percentile(times, 0.5), high = Percentile(times, 0.99);
    if (times.size() == 1) {
      printf("  %s: ProcessMessage took %s\n", Name(index).c_str(), Milliseconds(median).c_str());
    } else {
      printf("  %s: ProcessMessage took %s (median), %s (99th percentile) over %u calls\n",
             Name(index).c_str(), Milliseconds(median).c_str(), Milliseconds(high).c_str(),
             static_cast<unsigned>(times.size()));
    }
    if (high > options_.slowMs) {
      const MessageDef& message = scenario_.messages[calls.front()->message];
      book_.Find(index, Check::kSlow,
                 Deliveries(message) + ": ProcessMessage took " + Milliseconds(high) +
                     " at the 99th percentile, more than --slow-ms " +
                     std::to_string(options_.slowMs));
    }
  }

  void FindInCall(const CallRecord& call) {
    if (call.runtimeCheckReports.load() != 0) {
      book_.Find(call.subscriber, Check::kRuntimeChecks,
                 call.delivery + ": the module raised " +
                     std::to_string(call.runtimeCheckReports.load()) +
                     " runtime-check report(s) during ProcessMessage: a call broke a rule the "
                     "module checks (each is reported once per process)");
    }
    if (call.abandonedBy.empty() && zel::Failed(call.returned)) {
      book_.Find(call.subscriber, Check::kFailureReturned,
                 call.delivery + ": ProcessMessage returned " + Described(call.returned) +
                     ", which the module ignores");
    }
  }

  // Each finding's first occurrence for its subscriber and check is shown; the summary counts
  // them all.
  void PrintFindings() {
    for (const Finding& finding : book_.TakeFindings()) {
      if (subscribers_[finding.subscriber].found[finding.check]++ != 0) continue;
      const std::string line = Name(finding.subscriber) + ", " + finding.what;
      if (!IsWarning(finding.check)) {
        Expect(false, line);
      } else if (options_.strict) {
        Expect(false, line + " (a warning, a problem under --strict)");
      } else {
        ++warnings_;
        printf("WARNING: %s\n", line.c_str());
      }
    }
  }

  void PrintOutsideSteps() {
    const std::vector<std::string> steps = book_.TakeOutsideSteps();
    if (steps.empty()) return;
    puts("Calls through the stand-ins outside any delivery:");
    for (const std::string& step : steps) printf("  %s\n", step.c_str());
  }

  sim::Host& host_;
  const Scenario& scenario_;
  const std::string source_;
  SubscriberModuleLibrary* const library_;
  const WorkbenchOptions options_;
  TraceBook book_;
  VariantCustody custody_;
  DeliveryThreads threads_;
  Watchdog watchdog_;
  KeyPages keys_;
  std::vector<SubscriberEntry> subscribers_;
  std::vector<std::unique_ptr<LentServices>> lent_;  // by subscriber index
  std::mutex extraMutex_;
  std::vector<std::unique_ptr<SubscriberAdapter>> extraAdapters_;  // the module's own others
  int64_t attributedBlocks_ = 0, attributedBuffers_ = 0;
  std::string phase_;
  mutable std::mutex callsMutex_;
  std::vector<std::unique_ptr<CallRecord>> calls_;  // kept to the end: stand-ins refer to them
  bool blocksGrew_ = false;
  std::vector<size_t> blocksCallers_;  // module subscribers called in that round
  std::string blocksWhen_;
  int warnings_ = 0;
  bool keepLoaded_ = false;
  int32_t nextRound_ = 0;  // rounds of deliveries, counted over the run
};

uint32_t ZEL_CALL SubscriberAdapter::Release() {
  if (gone_) return 0;
  const uint32_t count = user_->Release();
  if (count == 0) {
    gone_ = true;
    if (holdsOne_) bench_.ReleasedTooOften(index_);
  }
  return count;
}

zel::ResultCode ZEL_CALL SubscriberAdapter::ProcessMessage(const MessageKey* key,
                                                           IPropertyContainer* view) {
  return bench_.Call(index_, user_, key, view);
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
               const Scenario& scenario, const std::string& source,
               const WorkbenchOptions& options) {
  sim::Host host;
  Workbench bench(host, scenario, source, library, options);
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
  {
    sim::ModuleLibrary module(modulePath);
    if (!module.loaded()) {
      printf("PROBLEM: %s\n", module.error().c_str());
      return 1;
    }
    ObserveModuleRuntimeChecks(module);
    printf("zelCanUnloadModule before any object: %d\n", module.canUnloadModule()());
    if (!RunLoaded(module, library.get(), scenario, source, options)) return 2;
    const zel::ResultCode canUnload = module.canUnloadModule()();
    printf("zelCanUnloadModule after every object was released: %d\n", canUnload);
    Expect(canUnload == result::kNoError, "the module still has live objects");
  }
  if (ChildPage() != nullptr) return Problems() == 0 ? 0 : 1;  // the supervisor's result
  if (Problems() == 0) {
    puts("Result: no problem found; every host allocator is balanced and the module can unload.");
    return 0;
  }
  printf("Result: %d problem(s); see the PROBLEM lines above.\n", Problems());
  return 1;
}

}  // namespace workbench
