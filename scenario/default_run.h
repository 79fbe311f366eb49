// The default run of a scenario: one plug-in, the scenario's subscribers subscribed, its
// messages delivered in order, then everything unsubscribed and released. The points where
// the sweep's and the workbench's runs differ are virtual.
#pragma once

#include <stdint.h>

#include <optional>
#include <vector>

#include "corvid/corvid.h"
#include "hdcorvid/plugin.h"
#include "scenario/message_data.h"
#include "scenario/run_mode.h"
#include "scenario/scenario.h"
#include "scenario/stage.h"

namespace scenarios {

class DefaultRun : public RunMode {
 public:
  explicit DefaultRun(Stage& stage) : stage_(stage) {}

  void Play() final;

 protected:
  // The subscriber of a definition with fromModule: none in the default run.
  virtual hdcorvid::IMessageSubscriber* ModuleSubscriber(const SubscriberDef&) { return nullptr; }
  // The messages delivered, in order: the scenario's.
  virtual const std::vector<MessageDef>& Messages() const { return stage_.scenario().messages; }
  // The plug-in is made, before any subscription.
  virtual void PluginCreated(hdcorvid::IMessageSubscription*) {}
  // The subscription of definition was asked for, whatever it gave.
  virtual void SubscribeAsked(const SubscriberDef&) {}
  // True when every delivery of message was made before this run began (by an earlier process
  // of the workbench's): it is left out, not even announced.
  virtual bool MadeEarlier(const MessageDef&) { return false; }
  // Corvid delivers message once, the Corvid calls and the subscribers' shown.
  virtual void DeliverMessage(const MessageDef& message, corvid::CorvidObject* object,
                              const MessageData& data);
  // After the deliveries: the IO adapter's calls and the host's trace lines.
  virtual void ReportTraceLines();
  // False when the subscriber of definition unsubscribed itself meanwhile.
  virtual bool StillSubscribed(const SubscriberDef&) { return true; }
  // The scenario's subscribers are unsubscribed; the plug-in is not released yet.
  virtual void Unsubscribed() {}
  // Everyone is unsubscribed and the plug-in released.
  virtual void Released() {}
  // At the end of the run: the host's balance.
  virtual void ReportBalance();

  // One delivery through DeliverAndReport (scenario/report.h); what Corvid received.
  int32_t DeliverAndReport(const MessageDef& message, corvid::CorvidObject* object,
                           const MessageData& data, std::optional<int32_t> expectedResult);

  Stage& stage_;

 private:
  void SubscribeAll(hdcorvid::IMessageSubscription* plugin);
  void Subscribe(hdcorvid::IMessageSubscription* plugin, size_t index);
  void Deliver(const MessageDef& message);
  void UnsubscribeAll(hdcorvid::IMessageSubscription* plugin);
};

// The default run under the allocation-failure sweep: an injected failure may make a step
// fail, so what Corvid receives and which classes stay registered follow from what took effect.
class SweptRun final : public DefaultRun {
 public:
  using DefaultRun::DefaultRun;

 private:
  void SubscribeAsked(const SubscriberDef& definition) override;
  void DeliverMessage(const MessageDef& message, corvid::CorvidObject* object,
                      const MessageData& data) override;
};

}  // namespace scenarios
