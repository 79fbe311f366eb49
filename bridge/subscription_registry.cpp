#include "bridge/subscription_registry.h"

#include <algorithm>
#include <utility>

#include "bridge/corvid_calls.h"
#include "zel/rtl/error_handling/standard_exceptions.h"
#include "zel/system/structured_unwind.h"

namespace hdcorvid {

bool RoutingTable::Insert(const MessageKey& key, IMessageSubscriber* subscriber) {
  auto classPosition = classes_.find(key.messageClass);
  bool classIsNew = classPosition == classes_.end();
  if (classIsNew) classPosition = classes_.emplace(key.messageClass, IdMap()).first;
  IdMap& ids = classPosition->second;
  // Out of memory below leaves no empty node behind.
  zel::Guard dropEmptyClass([&]() noexcept {
    if (ids.empty()) classes_.erase(classPosition);
  });
  auto idPosition = ids.emplace(key.messageId, Subscribers()).first;
  zel::Guard dropEmptyId([&]() noexcept {
    if (idPosition->second.empty()) ids.erase(idPosition);
  });
  idPosition->second.push_back(subscriber);
  dropEmptyId.Dismiss();
  dropEmptyClass.Dismiss();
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

// Corvid may fail a registration, or raise a structured exception from it: what was done
// so far is undone in reverse, also when the undo itself is cut short by another one and
// resumed.
void SubscriptionRegistry::Add(zel::RefPtr<IMessageSubscriber>& subscriber, const MessageKey* keys,
                               uint32_t count, const MessageHandlerSite& site) {
  subscribers_.emplace_back();
  SubscriberEntry& entry = subscribers_.back();
  IMessageSubscriber* const added = subscriber.get();
  bool listed = true;
  KeyRemoval inserted{entry.keys, 0};
  // In the routing table while its class's registration is under way.
  const MessageKey* registering = nullptr;
  zel::Guard undo([&]() noexcept {
    if (registering != nullptr) routing_.Remove(*std::exchange(registering, nullptr), added);
    RemoveKeys(inserted, added, site);
    if (std::exchange(listed, false)) subscribers_.pop_back();
  });
  entry.keys.assign(keys, keys + count);
  for (const MessageKey& key : entry.keys) {
    if (routing_.Insert(key, added)) {
      registering = &key;
      if (site.Register(key.messageClass) < 0) {
        throw zel::StaticMessageException("cannot register corvid message handler");
      }
      registering = nullptr;
    }
    ++inserted.end;
  }
  entry.subscriber = std::move(subscriber);
  undo.Dismiss();
}

// Each key leaves before its class is unregistered, so a removal cut short by a structured
// exception from Corvid resumes after it.
void SubscriptionRegistry::RemoveKeys(KeyRemoval& removal, const IMessageSubscriber* subscriber,
                                      const MessageHandlerSite& site) noexcept {
  while (removal.next < removal.end) {
    const MessageKey& key = removal.keys[removal.next++];
    if (routing_.Remove(key, subscriber)) site.Unregister(key.messageClass);
  }
}

void SubscriptionRegistry::Remove(const IMessageSubscriber* subscriber,
                                  const MessageHandlerSite& site,
                                  zel::RefPtr<IMessageSubscriber>& taken) noexcept {
  auto entry = Find(subscriber);
  if (entry == subscribers_.end()) return;
  KeyRemoval removal{entry->keys, entry->keys.size()};
  // Never half removed: a structured exception from Corvid, once or again while the removal
  // is resumed, finishes it on its unwind pass.
  zel::Guard finish([&]() noexcept {
    RemoveKeys(removal, subscriber, site);
    taken = std::move(entry->subscriber);
    subscribers_.erase(entry);
  });
}

SubscriberList SubscriptionRegistry::TakeAll(const MessageHandlerSite& site) noexcept {
  for (const SubscriberEntry& entry : subscribers_) {
    KeyRemoval removal{entry.keys, entry.keys.size()};
    RemoveKeys(removal, entry.subscriber.get(), site);
  }
  SubscriberList taken;
  taken.swap(subscribers_);
  return taken;
}

}  // namespace hdcorvid
