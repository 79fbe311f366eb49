/*
 * Creates the module's subscribers by name, checks what the module hands back, and stands an
 * adapter between each of them and the plug-in. MakeAll comes first: for each module definition,
 * Make lends host services, calls the module under the watchdog, judges the answer and adopts the
 * object. entries_ and lent_ grow in step, so one index addresses a subscriber in both and in the
 * trace book. The later calls translate between the module's own pointers and the adapters and
 * gather what was lent. keepLoaded_ is set once an object may outlive the run, and is not cleared
 * again.
 */
#include "workbench/module_subscribers.h"

#include <stdio.h>

#include "client/result_description.h"
#include "hdcorvid/subscriber_module.h"
#include "workbench/fault_guards.h"
#include "workbench/object_rules.h"
#include "zel/rtl/error_handling/result_codes.h"

namespace workbench {
namespace {

using client::Described;
using hdcorvid::IMessageSubscriber;
using scenarios::MessageDef;
using scenarios::MessageKeyDef;
using scenarios::SubscriberDef;
namespace result = zel::result;

// Put into the version before the call: if it is still there afterwards, the module wrote nothing.
// A module that really wrote this value would be reported as not having written.
constexpr uint32_t kUnwritten = 0xCDCDCDCDu;

}  // namespace

// Everything but the library pointer is held by reference, so the book, the services, the
// scenario, the source string and the rest must outlive this object; a temporary string for source
// would dangle.
ModuleSubscribers::ModuleSubscribers(TraceBook& book, zel::IHostServices& services,
                                     const scenarios::Scenario& scenario, const std::string& source,
                                     SubscriberModuleLibrary* library,
                                     const WorkbenchOptions& options, Watchdog& watchdog,
                                     AdaptedCalls& calls)
    : book_(book),
      services_(services),
      scenario_(scenario),
      source_(source),
      library_(library),
      options_(options),
      watchdog_(watchdog),
      calls_(calls) {}

bool ModuleSubscribers::MakeAll() {
  SetRunPhase("making the module's subscribers (hdcorvidCreateSubscriber)");
  bool any = false;
  for (const SubscriberDef& definition : scenario_.subscribers) {
    if (!definition.fromModule) continue;
    // The heading waits for the first definition that comes from the module, so a scenario without
    // one prints nothing.
    if (!any) puts("\n== Subscribers made by the subscriber module");
    any = true;
    if (Make(definition)) continue;
    // One unusable answer ends the run, so the subscribers made before it are released here.
    // Entries without an adapter have nothing to release: Adopt has already passed their object,
    // if there was one, to Keep.
    for (auto& made : entries_) {
      if (made.adapter && made.adapter->ReleaseOwn() != 0) keepLoaded_ = true;
    }
    return false;
  }
  return true;
}

bool ModuleSubscribers::Make(const SubscriberDef& definition) {
  IMessageSubscriber* user = nullptr;
  uint32_t version = kUnwritten;
  // Pushed before the entry exists, so entries_.size() is the index that Adopt will give this
  // subscriber. Create takes its services from lent_.back() and relies on this push.
  lent_.push_back(std::make_unique<LentServices>(book_, entries_.size(), services_));
  // The guard brackets Create alone: the comparison comes before the result is printed or the
  // object touched, so the workbench's own work is not counted as the module's.
  StateGuard state;
  const zel::ResultCode code = Create(definition, &version, &user);
  const std::vector<StateChange> changes = state.Compare();
  if (!Usable(definition, code, version)) {
    Keep(user);
    return false;
  }
  // Adopt pushes an entry even for a failed creation, which is what makes entries_.size() - 1 the
  // right index for the state changes below.
  Adopt(definition, code, user);
  ReportStateChanges(entries_.size() - 1, changes);
  return true;
}

// What hdcorvidCreateSubscriber left changed, as a ProcessMessage's is: one finding a check.
void ModuleSubscribers::ReportStateChanges(size_t index, const std::vector<StateChange>& changes) {
  // Marks changes already covered by an earlier finding. With checks A, B, A the first pass
  // reports changes 0 and 2 together, the second reports change 1, and the third is skipped.
  std::vector<bool> reported(changes.size(), false);
  for (size_t i = 0; i < changes.size(); ++i) {
    if (reported[i]) continue;
    std::vector<StateChange> same;
    for (size_t k = i; k < changes.size(); ++k) {
      if (changes[k].check != changes[i].check) continue;
      same.push_back(changes[k]);
      reported[k] = true;
    }
    book_.Find(index, changes[i].check, "hdcorvidCreateSubscriber " + StateChangeWords(same));
  }
}

zel::ResultCode ModuleSubscribers::Create(const SubscriberDef& definition, uint32_t* version,
                                          IMessageSubscriber** user) {
  // Built before the watch and declared ahead of it, so the text is still alive when the watch
  // ends.
  const std::string hang = "PROBLEM: " + definition.name + ": hdcorvidCreateSubscriber did not " +
                           "return within " + std::to_string(options_.timeoutMs) +
                           " ms (--timeout-ms)";
  // The watch lasts until this function returns, so it covers the module's call and not the checks
  // that follow.
  Watchdog::Watch watch(watchdog_, hang);
  return library_->create()(hdcorvid::kSubscriberModuleVersion, lent_.back()->services(),
                            definition.name.c_str(), version, user);
}

// Prints what the creation gave; false, after the reason on standard error, when the module
// speaks another version of the contract or makes no subscriber of the name.
bool ModuleSubscribers::Usable(const SubscriberDef& definition, zel::ResultCode code,
                               uint32_t version) {
  const char* const name = definition.name.c_str();
  const char* const module = options_.subscriberModule.c_str();
  // Judged before the result code: without a version the module's other answers cannot be
  // interpreted, even if the code reports success.
  if (version == kUnwritten || version == 0) {
    printf("hdcorvidCreateSubscriber(%u, \"%s\"): %s, module version %s\n",
           hdcorvid::kSubscriberModuleVersion, name, Described(code).c_str(),
           version == 0 ? "0" : "not written");
    fprintf(stderr,
            "%s: hdcorvidCreateSubscriber %s: a subscriber module writes its "
            "kSubscriberModuleVersion (%u) to *moduleVersion first, on every call, also when it "
            "refuses\n",
            module,
            version == 0 ? "wrote version 0 to *moduleVersion" : "left *moduleVersion unwritten",
            hdcorvid::kSubscriberModuleVersion);
    return false;
  }
  printf("hdcorvidCreateSubscriber(%u, \"%s\"): %s, module version %u\n",
         hdcorvid::kSubscriberModuleVersion, name, Described(code).c_str(),
         static_cast<unsigned>(version));
  // Either sign is enough: a different version number, or a refusal with kInvalidVersion although
  // the number matches.
  if (version != hdcorvid::kSubscriberModuleVersion || code == result::kInvalidVersion) {
    fprintf(stderr,
            "%s: the subscriber module speaks version %u of the subscriber-module contract, "
            "this workbench version %u: build it against this SDK\n",
            module, static_cast<unsigned>(version), hdcorvid::kSubscriberModuleVersion);
    return false;
  }
  // An unknown name stops the run. Other failure codes pass as usable, and Adopt turns them into a
  // finding against that one subscriber.
  if (code == result::kNotFound) {
    fprintf(stderr, "%s:%d: the subscriber module makes no subscriber named %s (%s)\n",
            source_.c_str(), definition.line, name, Described(code).c_str());
    return false;
  }
  return true;
}

// A subscriber that failed to be made is left out of the run.
void ModuleSubscribers::Adopt(const SubscriberDef& definition, zel::ResultCode code,
                              IMessageSubscriber* user) {
  const size_t index = entries_.size();
  // Pushed before the creation is judged, to keep the indexes in step with lent_ and to give the
  // finding below an entry. The adapter stays null when the subscriber is left out.
  entries_.push_back({&definition, nullptr, 1, "", {}});
  if (zel::Failed(code) || user == nullptr) {
    book_.Find(index, Check::kCreation,
               "hdcorvidCreateSubscriber gave " + Described(code) +
                   (user == nullptr ? " and no subscriber" : " and a subscriber") +
                   "; the subscriber is left out");
    Keep(user);
    return;
  }
  entries_.back().adapter = std::make_unique<SubscriberAdapter>(calls_, index, user);
  // The pair leaves the count as it was and makes Release tell it: an object made with one
  // reference goes to 2 and back, and created is 1.
  user->AddRef();
  const uint32_t created = user->Release();
  CheckObjectRules(book_, index, user, created);
  entries_.back().created = created;
  printf("  %s: %u reference(s)\n", definition.name.c_str(), static_cast<unsigned>(created));
  if (created != 1) {
    book_.Find(index, Check::kInitialReferences,
               "made with " + std::to_string(created) +
                   " references, not one: the contract gives the caller exactly one");
  }
}

// Definitions are matched by address, so the argument must be the element of the scenario's own
// list; an equal copy finds nothing.
IMessageSubscriber* ModuleSubscribers::AdapterOf(const SubscriberDef& definition) {
  for (auto& entry : entries_) {
    if (entry.definition == &definition) return entry.adapter.get();
  }
  return nullptr;
}

void ModuleSubscribers::LendPlugin(hdcorvid::IMessageSubscription* plugin) {
  for (auto& lent : lent_) {
    // The lambda refers to this object and to an element of lent_, which would move if lent_ grew.
    // All subscribers must therefore be made before the plug-in is lent.
    lent->LendPlugin(plugin, [this, &lent](IMessageSubscriber* subscriber) {
      return AdapterFor(subscriber, lent->subscriber());
    });
  }
}

// The adapter the plug-in is to see for subscriber, which the module passes to Subscribe or
// Unsubscribe through lender's plug-in.
IMessageSubscriber* ModuleSubscribers::AdapterFor(IMessageSubscriber* subscriber, size_t lender) {
  // The made subscribers are searched without the lock, which requires that none is being made
  // meanwhile. extraMutex_ guards extraAdapters_ alone.
  for (auto& entry : entries_) {
    if (entry.adapter && entry.adapter->user() == subscriber) return entry.adapter.get();
  }
  // Held over both the search and the insertion, so two threads that bring the same new object get
  // one adapter, and Unsubscribe passes the pointer that Subscribe passed.
  std::lock_guard<std::mutex> hold(extraMutex_);
  for (auto& adapter : extraAdapters_) {
    if (adapter->user() == subscriber) return adapter.get();
  }
  if (subscriber == nullptr) return nullptr;
  // The vector owns the adapters through pointers, so the address returned here stays valid when
  // the vector grows.
  extraAdapters_.push_back(std::make_unique<SubscriberAdapter>(calls_, lender, subscriber, false));
  return extraAdapters_.back().get();
}

bool ModuleSubscribers::StillSubscribed(const SubscriberDef& definition) {
  for (size_t i = 0; i < entries_.size(); ++i) {
    // A definition without an adapter is passed over and ends in true, since it cannot have
    // unsubscribed itself.
    if (entries_[i].definition != &definition || !entries_[i].adapter) continue;
    return !lent_[i]->UnsubscribedItself(entries_[i].adapter.get());
  }
  return true;
}

void ModuleSubscribers::EndPlugin() {
  for (auto& lent : lent_) lent->EndPlugin();
}

LentServices::Left ModuleSubscribers::SettleLent() {
  LentServices::Left all;
  for (auto& lent : lent_) {
    const LentServices::Left left = lent->Settle();
    all.blocks += left.blocks;
    all.buffers += left.buffers;
  }
  return all;
}

std::string ModuleSubscribers::SubscribedTo(const MessageDef& message) const {
  std::string names;
  for (const SubscriberEntry& entry : entries_) {
    for (const MessageKeyDef& key : entry.definition->keys) {
      // The first matching key is enough, so a subscriber that lists the same key twice is named
      // once. Without a match the result is empty, with no " to ".
      if (key.messageClass != message.messageClass || key.messageId != message.messageId) continue;
      names += (names.empty() ? " to " : ", ") + entry.definition->name;
      break;
    }
  }
  return names;
}

void ModuleSubscribers::Keep(IMessageSubscriber* user) {
  if (user != nullptr) keepLoaded_ = true;
}

}  // namespace workbench
