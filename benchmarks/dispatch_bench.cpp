// Whole deliveries side by side with the same work done with a platform lock and the
// standard library, with and without an occasional writer; the module's dispatch alone on
// one thread; and the blocks a delivery allocates.
#include <vector>

#include "benchmarks/bodies.h"
#include "benchmarks/tables.h"

namespace {

using namespace bench;

// The module's part alone: the shared lock, the routing table's lookups, the view on the
// stack and the subscribers' calls.
template <size_t kSubscribers>
class DispatchDelivery {
 public:
  DispatchDelivery() {
    for (NullSubscriber& subscriber : subscribers_) fixture_.Subscribe(&subscriber, &kKey, 1);
    fixture_.CheckDelivery(kKey);
  }

  void operator()() { KeepAlive(hdcorvid::Dispatch(fixture_.plugin(), kKey, nullptr, nullptr)); }

 private:
  std::array<NullSubscriber, kSubscribers> subscribers_;
  PluginFixture fixture_;
};

// Deliveries whose blocks are counted: to every subscriber of a key, and of a key that has
// none.
class DeliveryProbe final : public AllocationProbe {
 public:
  DeliveryProbe(size_t subscribers, MessageKey key) : subscribers_(subscribers), key_(key) {
    const MessageKey keys[] = {kKey, {kKey.messageClass, kKey.messageId + 1}};
    for (NullSubscriber& subscriber : subscribers_) fixture_.Subscribe(&subscriber, keys, 2);
    fixture_.CheckDelivery(kKey);
  }

  void Operate() override { KeepAlive(fixture_.Deliver(key_)); }
  uint64_t HostAllocatorCalls() const override {
    return const_cast<PluginFixture&>(fixture_).host().allocator.AllocateCalls();
  }

 private:
  std::vector<NullSubscriber> subscribers_;
  const MessageKey key_;
  PluginFixture fixture_;
};

// A Subscribe and Unsubscribe pair, which does allocate: shows that the counts count.
class SubscriptionProbe final : public AllocationProbe {
 public:
  SubscriptionProbe() { fixture_.Subscribe(&steady_, &kKey, 1); }

  void Operate() override {
    fixture_.Subscribe(&churned_, &kKey, 1);
    fixture_.Unsubscribe(&churned_);
  }
  uint64_t HostAllocatorCalls() const override {
    return const_cast<PluginFixture&>(fixture_).host().allocator.AllocateCalls();
  }

 private:
  NullSubscriber steady_;
  NullSubscriber churned_;
  PluginFixture fixture_;
};

const std::vector<int> kThreads = {1, 2, 4, 8};

std::vector<Member> DeliveryMembers(bool mixed) {
  return {
    {"hdcorvid", false, Maker<ModuleDelivery>(mixed, LockTuning(nullptr))},
#if defined(_WIN32)
        {"SRWLOCK", true, Maker<BaselineDelivery<SrwLock>>(mixed)},
#endif
        {"std::shared_mutex", true, Maker<BaselineDelivery<StdSharedMutex>>(mixed)},
  };
}

const bool registered[] = {
    AddLatency<DispatchDelivery<1>>("dispatch/subscribers:1/Dispatch"),
    AddLatency<DispatchDelivery<8>>("dispatch/subscribers:8/Dispatch"),
    AddComparison({"delivery",
                   "One whole delivery: the receive procedure with a minimal receiver, one "
                   "subscriber that does nothing",
                   "deliveries", kThreads, DeliveryMembers(false)}),
    AddComparison({"mixed",
                   "Mixed: the same deliveries with one Subscribe and Unsubscribe pair per 4096 "
                   "deliveries overall",
                   "deliveries", kThreads, DeliveryMembers(true)}),
    AddAllocationCheck({"ReceiveProcedure, one subscriber",
                        [] { return std::make_unique<DeliveryProbe>(1, kKey); }}),
    AddAllocationCheck({"ReceiveProcedure, 8 subscribers",
                        [] { return std::make_unique<DeliveryProbe>(8, kKey); }}),
    AddAllocationCheck({"ReceiveProcedure, a key without subscribers",
                        [] {
                          return std::make_unique<DeliveryProbe>(
                              8, MessageKey{kKey.messageClass, kKey.messageId + 7});
                        }}),
    AddAllocationCheck({"for comparison: Subscribe and Unsubscribe of one subscriber",
                        [] { return std::make_unique<SubscriptionProbe>(); }}),
};

}  // namespace
