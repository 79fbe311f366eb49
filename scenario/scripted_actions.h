// What a built-in subscriber of a scenario does in ProcessMessage: the actions of its
// definition, each step shown and checked against what the scenario expects of it.
#pragma once

#include <stdint.h>

#include <mutex>
#include <optional>
#include <string>

#include "client/subscriber_variant.h"
#include "hdcorvid/plugin.h"
#include "scenario/scenario.h"
#include "sim/host.h"

namespace scenarios {

// "\"text\"", escaped as the demo prints texts.
std::string Quoted(const Text16& text);

// The message being delivered and the last result a built-in subscriber set during its
// delivery. Deliveries may run on several threads at once: the result is guarded.
class CurrentDelivery {
 public:
  // Null between deliveries.
  const MessageDef* message() const { return message_; }
  void Begin(const MessageDef& message) {
    message_ = &message;
    SetLastResult(std::nullopt);
  }
  void End() { message_ = nullptr; }

  std::optional<int32_t> LastResult() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return lastResult_;
  }
  void SetLastResult(std::optional<int32_t> value) {
    std::lock_guard<std::mutex> hold(mutex_);
    lastResult_ = value;
  }

 private:
  const MessageDef* message_ = nullptr;
  std::optional<int32_t> lastResult_;
  mutable std::mutex mutex_;
};

class ScriptedActions {
 public:
  ScriptedActions(sim::Host& host, CurrentDelivery& delivery) : host_(host), delivery_(delivery) {}

  // The subscriber of definition, the index-th of the scenario, received key and view; on
  // the delivering thread.
  void Take(const SubscriberDef& definition, size_t index, const hdcorvid::MessageKey& key,
            hdcorvid::IPropertyContainer* view);

 private:
  bool IdleNow(size_t subscriber) const;
  void Act(const std::string& who, const Action& action, hdcorvid::IPropertyContainer* view,
           hdcorvid::IPropertyContainer** properties);
  void SetResult(const std::string& who, const Action& action, hdcorvid::IPropertyContainer* view);
  void Browse(const std::string& who, hdcorvid::IPropertyContainer* view);
  hdcorvid::IPropertyContainer* ContextProperties(const std::string& who,
                                                  hdcorvid::IPropertyContainer* view);
  void ReadField(const std::string& who, const Action& action, hdcorvid::IPropertyContainer* view);
  void ReadProperty(const std::string& who, const Action& action,
                    hdcorvid::IPropertyContainer* properties);
  void Show(const std::string& who, const std::string& operation, zel::ResultCode code,
            const client::SubscriberVariant& value, const zel::Variant& before,
            const Action& action);
  // Under the sweep: true when the step is settled by what it gave without an injected failure.
  bool SettledBySweep(const std::string& who, const std::string& operation, zel::ResultCode code,
                      const std::string& outcome, const Action& action);

  sim::Host& host_;
  CurrentDelivery& delivery_;
};

}  // namespace scenarios
