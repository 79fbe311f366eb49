// What every mode of a scenario's run shares: the simulated host and Corvid described from
// the scenario, the scenario's subscribers made, what took effect followed, and the checks a
// run ends with. Under the sweep a step may fail in place of giving what the scenario says, so
// the stage keeps what took effect: who is subscribed, and the last result a subscriber set.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "corvid/corvid.h"
#include "hdcorvid/plugin.h"
#include "scenario/message_data.h"
#include "scenario/report.h"
#include "scenario/scenario.h"
#include "scenario/scripted_actions.h"
#include "scenario/subscriptions.h"
#include "sim/host.h"
#include "sim/module_library.h"
#include "sim/structures.h"
#include "sim/subscriber.h"

namespace scenarios {

// The subscriber for a definition with fromModule; null when none is made.
typedef std::function<hdcorvid::IMessageSubscriber*(const SubscriberDef&)> ModuleSubscriberSource;

class Stage {
 public:
  Stage(const sim::ModuleLibrary& module, const Scenario& scenario, sim::Host& host);
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;

  // The host lends its IO adapter; Corvid describes the scenario's structure types and the
  // root resolves its property names.
  void Prepare();
  // The scenario's subscribers in order: the built-in ones made here, each of a subscriber
  // module by moduleSubscriber (null leaves its definition out).
  void MakeSubscribers(const ModuleSubscriberSource& moduleSubscriber);
  // The Corvid object made since before, the plug-in's receiver, must be there.
  void FindReceiver(const std::vector<std::string>& before);

  // The receiver is registered once for each class a subscribed subscriber has a key of.
  void ExpectRegisteredClasses(const std::string& when);
  // How many subscribers a delivery of message reaches.
  unsigned SubscribersOf(const MessageDef& message) const;
  // What Corvid receives: nothing reaches the module for a class no subscriber has a key of;
  // otherwise the last result a subscriber set, 0 when none did.
  int32_t ResultFor(const MessageDef& message) const;
  // Prints the message's line and makes its Corvid object, null when it has none.
  corvid::CorvidObject* AnnounceMessage(const MessageDef& message);
  // ProcessMessage calls the built-in subscribers received so far.
  size_t BuiltInCalls() const;

  // Each built-in subscriber holds the run's reference alone.
  void ExpectReferencesGivenBack();
  void ReportLiveObjects();

  const sim::ModuleLibrary& module() const { return module_; }
  const Scenario& scenario() const { return scenario_; }
  const Layout& layout() const { return layout_; }
  sim::Host& host() { return host_; }
  Subscriptions& subscriptions() { return subscriptions_; }
  CurrentDelivery& delivery() { return delivery_; }
  const NamedSubscribers& named() const { return named_; }
  // Per definition; null: none made.
  hdcorvid::IMessageSubscriber* entry(size_t subscriber) const { return entries_[subscriber]; }
  size_t entries() const { return entries_.size(); }
  // The Corvid object the plug-in registers for message classes; "" before one is made.
  const std::string& receiver() const { return receiver_; }

 private:
  void DescribeStructures();
  void DescribeResolutions();
  corvid::CorvidObject* MakeMessageObject(const MessageDef& message);

  const sim::ModuleLibrary& module_;
  const Scenario& scenario_;
  const Layout layout_;
  sim::Host& host_;
  std::string receiver_;
  Subscriptions subscriptions_;
  CurrentDelivery delivery_;
  ScriptedActions actions_;
  std::vector<std::unique_ptr<sim::StructureType>> types_;
  std::vector<std::unique_ptr<sim::RecordingSubscriber>> subscribers_;
  NamedSubscribers named_;
  std::vector<std::string> madeObjects_;
  std::vector<hdcorvid::IMessageSubscriber*> entries_;
};

}  // namespace scenarios
