/*
 * Keeps three things in step: the list of subscribers with their keys, the routing table that
 * dispatch reads, and the receiver's registrations with Corvid. Add fills a list entry and sends
 * its keys one at a time through the routing table, which tells by its return value whether a
 * class is new and must be registered. Remove and TakeAll go the other way and unregister a class
 * when its last occurrence leaves the table. Failures while adding are undone level by level, so
 * each function restores just what it changed itself.
 */
#include "bridge/subscription_registry.h"

#include <algorithm>

#include "bridge/corvid_calls.h"
#include "zel/rtl/error_handling/standard_exceptions.h"

namespace hdcorvid {

bool RoutingTable::Insert(const MessageKey& key, IMessageSubscriber* subscriber) {
  auto classPosition = classes_.find(key.messageClass);
  bool classIsNew = classPosition == classes_.end();
  if (classIsNew) classPosition = classes_.emplace(key.messageClass, IdMap()).first;
  IdMap& ids = classPosition->second;
  // The class node may already be in the map when a later allocation throws, so each level has its
  // own catch. A node is erased only if it is empty, which spares the occurrences of earlier
  // subscribers.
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

bool RoutingTable::Remove(const MessageKey& key, const IMessageSubscriber* subscriber) noexcept {
  auto classPosition = classes_.find(key.messageClass);
  if (classPosition == classes_.end()) return false;
  IdMap& ids = classPosition->second;
  auto idPosition = ids.find(key.messageId);
  if (idPosition == ids.end()) return false;
  Subscribers& subscribers = idPosition->second;
  auto occurrence = std::find(subscribers.begin(), subscribers.end(), subscriber);
  // One occurrence goes per call, so a key listed twice by a subscriber needs two calls. Taking
  // out the first of A, B, A leaves B, A.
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

int32_t MessageHandlerSite::Register(uint32_t messageClass) const noexcept {
  return corvid_calls::AddMessageHandler(receiver, messageClass, root);
}

void MessageHandlerSite::Unregister(uint32_t messageClass) const noexcept {
  corvid_calls::RemoveMessageHandler(receiver, messageClass, root);
}

namespace {

// Subscribers are identified by their pointer.
auto EntryOf(const IMessageSubscriber* subscriber) noexcept {
  return
      [subscriber](const SubscriberEntry& entry) { return entry.subscriber.get() == subscriber; };
}

}  // namespace

bool SubscriptionRegistry::Contains(const IMessageSubscriber* subscriber) const noexcept {
  return std::any_of(subscribers_.begin(), subscribers_.end(), EntryOf(subscriber));
}

SubscriberList::iterator SubscriptionRegistry::Find(const IMessageSubscriber* subscriber) noexcept {
  return std::find_if(subscribers_.begin(), subscribers_.end(), EntryOf(subscriber));
}

void SubscriptionRegistry::Add(zel::RefPtr<IMessageSubscriber>& subscriber, const MessageKey* keys,
                               uint32_t count, const MessageHandlerSite& site) {
  subscribers_.emplace_back();
  try {
    SubscriberEntry& entry = subscribers_.back();
    entry.keys.assign(keys, keys + count);
    // The keys go in through the raw pointer while the caller still holds the reference. The move
    // below comes last and cannot be reached after a failure, so a throw leaves the caller's
    // reference untouched.
    InsertKeys(entry.keys, subscriber.get(), site);
    entry.subscriber = std::move(subscriber);
  } catch (...) {
    subscribers_.pop_back();
    throw;
  }
}

// A failure at the k-th key takes the keys before it out again, unregistering each class
// that leaves the table; the k-th cleans up after itself.
void SubscriptionRegistry::InsertKeys(const BlockVector<MessageKey>& keys,
                                      IMessageSubscriber* subscriber,
                                      const MessageHandlerSite& site) {
  size_t inserted = 0;
  try {
    for (const MessageKey& key : keys) {
      InsertKey(key, subscriber, site);
      ++inserted;
    }
  } catch (...) {
    RemoveKeys(keys, inserted, subscriber, site);
    throw;
  }
}

void SubscriptionRegistry::InsertKey(const MessageKey& key, IMessageSubscriber* subscriber,
                                     const MessageHandlerSite& site) {
  if (!routing_.Insert(key, subscriber)) return;
  if (site.Register(key.messageClass) >= 0) return;
  // A refused class was new, so it holds just this one occurrence and Remove takes the whole class
  // out. Its true result is dropped because there is no registration to undo.
  routing_.Remove(key, subscriber);
  throw zel::StaticMessageException("cannot register corvid message handler");
}

void SubscriptionRegistry::RemoveKeys(const BlockVector<MessageKey>& keys, size_t count,
                                      const IMessageSubscriber* subscriber,
                                      const MessageHandlerSite& site) noexcept {
  for (size_t i = 0; i < count; ++i) {
    if (routing_.Remove(keys[i], subscriber)) site.Unregister(keys[i].messageClass);
  }
}

zel::RefPtr<IMessageSubscriber> SubscriptionRegistry::Remove(
    const IMessageSubscriber* subscriber, const MessageHandlerSite& site) noexcept {
  auto entry = Find(subscriber);
  if (entry == subscribers_.end()) return {};
  RemoveKeys(entry->keys, entry->keys.size(), subscriber, site);
  // The reference is moved out before the erase, so destroying the entry releases nothing here.
  zel::RefPtr<IMessageSubscriber> reference = std::move(entry->subscriber);
  subscribers_.erase(entry);
  return reference;
}

SubscriberList SubscriptionRegistry::TakeAll(const MessageHandlerSite& site) noexcept {
  for (const SubscriberEntry& entry : subscribers_) {
    // The entries keep their references during this loop; only the swap below hands them over.
    RemoveKeys(entry.keys, entry.keys.size(), entry.subscriber.get(), site);
  }
  SubscriberList taken;
  taken.swap(subscribers_);
  return taken;
}

}  // namespace hdcorvid
