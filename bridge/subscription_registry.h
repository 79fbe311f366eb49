// Who subscribed to what: the subscriber list in subscription order, and the routing
// table from message class to message id to subscribers, for dispatch.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <vector>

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
  bool Remove(const MessageKey& key, IMessageSubscriber* subscriber) noexcept;
  // The subscribers of a key, or null.
  const Subscribers* Find(const MessageKey& key) const noexcept;

  bool empty() const noexcept { return classes_.empty(); }
  bool HasClass(uint32_t messageClass) const noexcept { return classes_.count(messageClass) != 0; }

 private:
  template <class K, class V>
  using BlockMap = std::map<K, V, std::less<K>, zel::BlockAllocator<std::pair<const K, V>>>;
  typedef BlockMap<uint32_t, Subscribers> IdMap;

  BlockMap<uint32_t, IdMap> classes_;
};

}  // namespace hdcorvid
