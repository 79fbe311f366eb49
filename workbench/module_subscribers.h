// The subscribers a subscriber module makes for a run (hdcorvidCreateSubscriber), each with
// the host services lent to it and the adapter the plug-in sees, and the adapters of the
// module's other objects that it subscribes through the lent plug-in.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hdcorvid/plugin.h"
#include "scenario/scenario.h"
#include "workbench/lent_services.h"
#include "workbench/process_state.h"
#include "workbench/subscriber_adapter.h"
#include "workbench/subscriber_module_library.h"
#include "workbench/traced_view.h"
#include "workbench/watchdog.h"
#include "workbench/workbench.h"

namespace workbench {

// What the workbench keeps of one module subscriber.
struct SubscriberEntry {
  const scenarios::SubscriberDef* definition;
  std::unique_ptr<SubscriberAdapter> adapter;  // null: none made, the subscriber is left out
  uint32_t created = 1;                        // its count before Subscribe
  std::string firstChange;                     // the deliveries during which its count first moved
  std::map<Check, int> found;                  // findings by check, shown or not
};

class ModuleSubscribers {
 public:
  ModuleSubscribers(TraceBook& book, zel::IHostServices& services,
                    const scenarios::Scenario& scenario, const std::string& source,
                    SubscriberModuleLibrary* library, const WorkbenchOptions& options,
                    Watchdog& watchdog, AdaptedCalls& calls);
  ModuleSubscribers(const ModuleSubscribers&) = delete;
  ModuleSubscribers& operator=(const ModuleSubscribers&) = delete;

  // False, after the reason on standard error, when the subscriber module cannot serve the
  // scenario: it speaks another version of the contract or does not know a name. The
  // subscribers made until then are released.
  bool MakeAll();
  // The adapter of definition's subscriber; null when none was made.
  hdcorvid::IMessageSubscriber* AdapterOf(const scenarios::SubscriberDef& definition);

  // The plug-in is made: every module subscriber may have it from its lent host services.
  void LendPlugin(hdcorvid::IMessageSubscription* plugin);
  // False when the module subscriber of definition unsubscribed itself through the lent
  // plug-in.
  bool StillSubscribed(const scenarios::SubscriberDef& definition);
  // Before the plug-in's last Release: what the subscribers left subscribed through it.
  void EndPlugin();
  // At the end of the run: what the subscribers left of what they were lent.
  LentServices::Left SettleLent();

  // " to NAME, NAME", the module subscribers subscribed to message's key in the scenario.
  std::string SubscribedTo(const scenarios::MessageDef& message) const;

  size_t size() const { return entries_.size(); }
  SubscriberEntry& operator[](size_t index) { return entries_[index]; }
  const std::string& Name(size_t index) const { return entries_[index].definition->name; }

  // The module's objects may be alive still when a subscriber's last Release did not come:
  // the module must stay loaded.
  void KeepLoaded() { keepLoaded_ = true; }
  bool EveryOneGone() const { return !keepLoaded_; }

 private:
  bool Make(const scenarios::SubscriberDef& definition);
  void ReportStateChanges(size_t index, const std::vector<StateChange>& changes);
  zel::ResultCode Create(const scenarios::SubscriberDef& definition, uint32_t* version,
                         hdcorvid::IMessageSubscriber** user);
  bool Usable(const scenarios::SubscriberDef& definition, zel::ResultCode code, uint32_t version);
  void Adopt(const scenarios::SubscriberDef& definition, zel::ResultCode code,
             hdcorvid::IMessageSubscriber* user);
  hdcorvid::IMessageSubscriber* AdapterFor(hdcorvid::IMessageSubscriber* subscriber, size_t lender);
  // A subscriber the workbench will not use: its reference is not given back (a module that
  // refuses may not expect it), so the module must stay loaded.
  void Keep(hdcorvid::IMessageSubscriber* user);

  TraceBook& book_;
  zel::IHostServices& services_;
  const scenarios::Scenario& scenario_;
  const std::string& source_;
  SubscriberModuleLibrary* const library_;
  const WorkbenchOptions& options_;
  Watchdog& watchdog_;
  AdaptedCalls& calls_;
  std::vector<SubscriberEntry> entries_;
  std::vector<std::unique_ptr<LentServices>> lent_;  // by subscriber index
  std::mutex extraMutex_;
  std::vector<std::unique_ptr<SubscriberAdapter>> extraAdapters_;  // the module's own others
  bool keepLoaded_ = false;
};

}  // namespace workbench
