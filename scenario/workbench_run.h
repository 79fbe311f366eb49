// The default run as the workbench plays it (RunHooks, scenario/runner.h): its module
// subscribers, its deliveries and reports in place of the default ones.
#pragma once

#include "scenario/default_run.h"
#include "scenario/runner.h"

namespace scenarios {

class WorkbenchRun final : public DefaultRun {
 public:
  WorkbenchRun(Stage& stage, RunHooks& hooks) : DefaultRun(stage), hooks_(hooks) {}

 private:
  hdcorvid::IMessageSubscriber* ModuleSubscriber(const SubscriberDef& definition) override {
    return hooks_.ModuleSubscriber(definition);
  }
  const std::vector<MessageDef>& Messages() const override { return hooks_.Messages(); }
  void PluginCreated(hdcorvid::IMessageSubscription* plugin) override {
    hooks_.PluginCreated(plugin);
  }
  bool MadeEarlier(const MessageDef& message) override { return hooks_.MadeEarlier(message); }
  // Every delivery the workbench makes must reach the message's subscribers and give what the
  // message expects.
  void DeliverMessage(const MessageDef& message, corvid::CorvidObject* object,
                      const MessageData& data) override;
  // The workbench shows each GetIo in its trace; under its threads the list has no order.
  void ReportTraceLines() override { hooks_.ReportTraceLines(); }
  bool StillSubscribed(const SubscriberDef& definition) override {
    return hooks_.StillSubscribed(definition);
  }
  void Unsubscribed() override { hooks_.Unsubscribed(); }
  void Released() override { hooks_.Released(); }
  void ReportBalance() override { hooks_.ReportBalance(); }

  // Calls that reached any subscriber so far.
  size_t SubscriberCalls() const { return hooks_.ModuleCalls() + stage_.BuiltInCalls(); }
  void ExpectReceived(const MessageDef& message, const std::vector<int32_t>& received,
                      size_t calls);

  RunHooks& hooks_;
};

}  // namespace scenarios
