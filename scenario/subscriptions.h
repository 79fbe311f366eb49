// The subscriptions that took effect in a run of a scenario.
#pragma once

#include <stdint.h>

#include <set>
#include <vector>

#include "scenario/scenario.h"

namespace scenarios {

// The subscriptions that took effect, per subscriber of the scenario: the keys it is
// subscribed with, or none. Under the sweep an earlier step may have failed, so what a later
// one should give follows from them.
class Subscriptions {
 public:
  explicit Subscriptions(size_t subscribers) : keys_(subscribers, nullptr) {}

  // keys stay where they are (the scenario's) while subscribed.
  void Take(size_t subscriber, const std::vector<MessageKeyDef>* keys) {
    keys_.at(subscriber) = keys;
  }
  void Drop(size_t subscriber) { keys_.at(subscriber) = nullptr; }
  void DropAll() { keys_.assign(keys_.size(), nullptr); }
  bool Subscribed(size_t subscriber) const { return keys_.at(subscriber) != nullptr; }

  // Every class a subscribed subscriber has a key of: what the receiver is registered for.
  std::set<uint32_t> Classes() const {
    std::set<uint32_t> classes;
    for (const std::vector<MessageKeyDef>* keys : keys_) {
      if (keys == nullptr) continue;
      for (const MessageKeyDef& key : *keys) classes.insert(key.messageClass);
    }
    return classes;
  }

  // How many subscribers a delivery of (messageClass, messageId) reaches.
  unsigned CallsFor(uint32_t messageClass, uint32_t messageId) const {
    unsigned calls = 0;
    for (const std::vector<MessageKeyDef>* keys : keys_) {
      if (keys == nullptr) continue;
      for (const MessageKeyDef& key : *keys) {
        if (key.messageClass == messageClass && key.messageId == messageId) ++calls;
      }
    }
    return calls;
  }

 private:
  std::vector<const std::vector<MessageKeyDef>*> keys_;
};

}  // namespace scenarios
