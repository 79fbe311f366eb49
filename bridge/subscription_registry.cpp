#include "bridge/subscription_registry.h"

#include <algorithm>

namespace hdcorvid {

bool RoutingTable::Insert(const MessageKey& key, IMessageSubscriber* subscriber) {
  auto classPosition = classes_.find(key.messageClass);
  bool classIsNew = classPosition == classes_.end();
  if (classIsNew) classPosition = classes_.emplace(key.messageClass, IdMap()).first;
  IdMap& ids = classPosition->second;
  try {
    auto idPosition = ids.emplace(key.messageId, Subscribers()).first;
    try {
      idPosition->second.push_back(subscriber);
    } catch (...) {
      if (idPosition->second.empty()) ids.erase(idPosition);
      throw;
    }
  } catch (...) {
    if (ids.empty()) classes_.erase(classPosition);
    throw;
  }
  return classIsNew;
}

bool RoutingTable::Remove(const MessageKey& key, IMessageSubscriber* subscriber) noexcept {
  auto classPosition = classes_.find(key.messageClass);
  if (classPosition == classes_.end()) return false;
  IdMap& ids = classPosition->second;
  auto idPosition = ids.find(key.messageId);
  if (idPosition == ids.end()) return false;
  Subscribers& subscribers = idPosition->second;
  auto occurrence = std::find(subscribers.begin(), subscribers.end(), subscriber);
  if (occurrence != subscribers.end()) subscribers.erase(occurrence);
  if (subscribers.empty()) ids.erase(idPosition);
  if (!ids.empty()) return false;
  classes_.erase(classPosition);
  return true;
}

const RoutingTable::Subscribers* RoutingTable::Find(const MessageKey& key) const noexcept {
  auto classPosition = classes_.find(key.messageClass);
  if (classPosition == classes_.end()) return nullptr;
  auto idPosition = classPosition->second.find(key.messageId);
  return idPosition == classPosition->second.end() ? nullptr : &idPosition->second;
}

}  // namespace hdcorvid
