// Runs a scenario against the loaded module: one simulated host and Corvid, one plug-in,
// the scenario's subscribers subscribed, its messages delivered in order, then everything
// unsubscribed and released; or, for a scenario with a run block, its steps in order and then
// whatever is still held released. Mismatches with the scenario's expectations are problems.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "hdcorvid/plugin.h"
#include "scenario/scenario.h"
#include "sim/host.h"
#include "sim/module_library.h"

namespace scenarios {

// What the workbench (workbench/workbench.h) changes in a run: it makes the subscribers of a
// subscriber module, makes and reports each message's deliveries, and checks its subscribers
// and the host's balance at the end. Called on the thread that runs the scenario.
class RunHooks {
 public:
  // The subscriber for a definition with fromModule, lent until Released; null after a
  // reported problem, and the definition is then left out.
  virtual hdcorvid::IMessageSubscriber* ModuleSubscriber(const SubscriberDef& definition) = 0;
  // Makes the deliveries of message through deliverOnce, one Corvid delivery that returns what
  // Corvid received, and reports the module subscribers' calls; returns what each received.
  virtual std::vector<int32_t> Deliver(const MessageDef& message,
                                       const std::function<int32_t()>& deliverOnce) = 0;
  // True when every delivery of message was made by an earlier process of the workbench's:
  // the run leaves the message out. Asked once per message, in order, before Deliver.
  virtual bool MadeEarlier(const MessageDef& message) = 0;
  // The messages to deliver, in order: the scenario's or another source's; valid for the run.
  virtual const std::vector<MessageDef>& Messages() const = 0;
  // ProcessMessage calls of the module subscribers so far.
  virtual size_t ModuleCalls() const = 0;
  // In place of the list of the host's trace lines, after the deliveries.
  virtual void ReportTraceLines() = 0;
  // The plug-in is made, before any subscription.
  virtual void PluginCreated(hdcorvid::IMessageSubscription* plugin) = 0;
  // False when the module subscriber of definition unsubscribed itself meanwhile.
  virtual bool StillSubscribed(const SubscriberDef& definition) = 0;
  // The scenario's subscribers are unsubscribed; the plug-in is not released yet.
  virtual void Unsubscribed() = 0;
  // Everyone is unsubscribed and the plug-in released.
  virtual void Released() = 0;
  // In place of the host's balance report, at the end of the run.
  virtual void ReportBalance() = 0;

 protected:
  ~RunHooks() = default;
};

// host is fresh; it is left as the run leaves it, for the caller to check. Without hooks the
// scenario may hold no module subscriber; with them it has no run block.
void RunScenario(const sim::ModuleLibrary& module, const Scenario& scenario,
                 const std::string& title, sim::Host& host, RunHooks* hooks = nullptr);

}  // namespace scenarios
