// Who subscribed to what: the subscriber list in subscription order, and the routing
// table from message class to message id to subscribers, for dispatch.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <vector>

#include "corvid/corvid.h"
#include "hdcorvid/plugin.h"
#include "zel/ref_ptr.h"
#include "zel/rtl/memory/block_allocator.h"

namespace hdcorvid {

template <class T>
using BlockVector = std::vector<T, zel::BlockAllocator<T>>;

// One subscriber and its keys exactly as passed to Subscribe, duplicates included.
struct SubscriberEntry {
  zel::RefPtr<IMessageSubscriber> subscriber;
  BlockVector<MessageKey> keys;
};

typedef BlockVector<SubscriberEntry> SubscriberList;

// Uncounted subscriber pointers, one occurrence per subscribed key, in insertion order.
// No id maps to an empty sequence and no class to an empty id map.
class RoutingTable {
 public:
  typedef BlockVector<IMessageSubscriber*> Subscribers;

  // Adds one occurrence; true when the class is new. Out of memory leaves no empty node.
  bool Insert(const MessageKey& key, IMessageSubscriber* subscriber);
  // Removes the first occurrence; true when the class has left the table.
  bool Remove(const MessageKey& key, const IMessageSubscriber* subscriber) noexcept;
  // The subscribers of a key, or null.
  const Subscribers* Find(const MessageKey& key) const noexcept;

  bool empty() const noexcept { return classes_.empty(); }
  bool HasClass(uint32_t messageClass) const noexcept { return classes_.count(messageClass) != 0; }
  size_t ClassCount() const noexcept { return classes_.size(); }

 private:
  template <class K, class V>
  using BlockMap = std::map<K, V, std::less<K>, zel::BlockAllocator<std::pair<const K, V>>>;
  typedef BlockMap<uint32_t, Subscribers> IdMap;

  BlockMap<uint32_t, IdMap> classes_;
};

// Where the plug-in's receiver is registered for message classes with Corvid.
struct MessageHandlerSite {
  corvid::CorvidObject* receiver;
  corvid::CorvidObject* root;

  // The Corvid result; negative on failure.
  int32_t Register(uint32_t messageClass) const noexcept;
  // A failure is ignored: the class has left the routing table all the same.
  void Unregister(uint32_t messageClass) const noexcept;
};

// The subscriber list and the routing table kept in step, with the receiver registered
// for exactly the classes in the routing table. Callers hold the plug-in's lock
// exclusively (dispatch holds it shared to read routing()).
class SubscriptionRegistry {
 public:
  // Releasing a subscriber may call back into the plug-in, so the registry never releases
  // one itself: references leave it to the caller, who gives them back after the lock.
  bool Contains(const IMessageSubscriber* subscriber) const noexcept;
  // Lists the subscriber with its keys, moving the reference into its entry. All or nothing:
  // on an exception (out of memory, a refused registration, on 32-bit Windows a structured
  // exception from Corvid) everything is as before the call and the reference is still the
  // caller's.
  void Add(zel::RefPtr<IMessageSubscriber>& subscriber, const MessageKey* keys, uint32_t count,
           const MessageHandlerSite& site);
  // Removes the subscriber's entry and its keys and moves its reference into taken, which is
  // left empty when the subscriber is not listed. A structured exception from Corvid
  // completes the removal on its unwind pass.
  void Remove(const IMessageSubscriber* subscriber, const MessageHandlerSite& site,
              zel::RefPtr<IMessageSubscriber>& taken) noexcept;
  // Removes every entry in subscription order; the entries, with their references.
  SubscriberList TakeAll(const MessageHandlerSite& site) noexcept;

  const RoutingTable& routing() const noexcept { return routing_; }
  const SubscriberList& subscribers() const noexcept { return subscribers_; }

 private:
  // Keys taken out of the routing table one by one, resumable where it was cut short.
  struct KeyRemoval {
    const BlockVector<MessageKey>& keys;
    size_t end;
    size_t next = 0;
  };

  SubscriberList::iterator Find(const IMessageSubscriber* subscriber) noexcept;
  void RemoveKeys(KeyRemoval& removal, const IMessageSubscriber* subscriber,
                  const MessageHandlerSite& site) noexcept;

  SubscriberList subscribers_;
  RoutingTable routing_;
};

}  // namespace hdcorvid
