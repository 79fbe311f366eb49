// One message delivery to 1 and to 8 subscribers: the plug-in's dispatch alone, the whole
// receive procedure against the simulated Corvid, and a baseline doing the same work with
// the standard library (a shared lock of a std::shared_mutex, a lookup of the class and
// then of the id in std::map, one virtual call per subscriber). The simulated Corvid's
// property read, which the receive procedure makes first, is measured on its own.
#include <stdint.h>

#include <array>
#include <map>
#include <memory>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "benchmarks/driver.h"
#include "bridge/corvid_calls.h"
#include "bridge/dispatch.h"
#include "bridge/plugin.h"
#include "module/factory.h"
#include "sim/counted.h"
#include "sim/host.h"
#include "zel/rtl/error_handling/result_codes.h"

namespace {

using hdcorvid::IMessageSubscriber;
using hdcorvid::MessageKey;

constexpr MessageKey kKey{3, 4};
constexpr zel::InterfaceId kCountingSubscriberIid = 0x5B5C0002;

// Only counts its messages, so that the figures are the delivery's own.
class CountingSubscriber final : public sim::Counted<IMessageSubscriber, kCountingSubscriberIid> {
 public:
  zel::ResultCode ZEL_CALL ProcessMessage(const MessageKey*,
                                          hdcorvid::IPropertyContainer*) override {
    ++delivered_;
    return zel::result::kNoError;
  }

  uint64_t delivered() const { return delivered_; }

 private:
  uint64_t delivered_ = 0;
};

template <size_t kSubscribers>
using Subscribers = std::array<CountingSubscriber, kSubscribers>;

// Throws unless one delivery returned 0 and reached every subscriber exactly once more.
template <size_t kSubscribers, class Deliver>
void CheckOneDelivery(const Subscribers<kSubscribers>& subscribers, Deliver deliver) {
  uint64_t before = subscribers[0].delivered();
  if (deliver() != zel::result::kNoError) throw std::runtime_error("the delivery failed");
  for (const CountingSubscriber& subscriber : subscribers) {
    if (subscriber.delivered() != before + 1) {
      throw std::runtime_error("the delivery missed a subscriber");
    }
  }
}

void Check(zel::ResultCode result, const char* what) {
  if (result != zel::result::kNoError) {
    throw std::runtime_error(std::string(what) + " failed: " + std::to_string(result));
  }
}

struct ReleaseObject {
  void operator()(zel::IObject* object) const { object->Release(); }
};

// The same routing as the plug-in's, with the standard library's lock and map.
template <size_t kSubscribers>
class BaselineDelivery {
 public:
  BaselineDelivery() {
    for (CountingSubscriber& subscriber : subscribers_) {
      routing_[kKey.messageClass][kKey.messageId].push_back(&subscriber);
    }
    CheckOneDelivery(subscribers_, [this] { return Deliver(kKey); });
  }

  void operator()() { bench::KeepAlive(Deliver(kKey)); }

 private:
  // Out of line and with indirect calls (see CMakeLists.txt), like the plug-in's dispatch.
  __attribute__((noinline)) int32_t Deliver(const MessageKey& key) {
    std::shared_lock<std::shared_mutex> shared(mutex_);
    auto classPosition = routing_.find(key.messageClass);
    if (classPosition == routing_.end()) return zel::result::kNoError;
    auto idPosition = classPosition->second.find(key.messageId);
    if (idPosition == classPosition->second.end()) return zel::result::kNoError;
    for (IMessageSubscriber* subscriber : idPosition->second) {
      subscriber->ProcessMessage(&key, nullptr);
    }
    return zel::result::kNoError;
  }

  Subscribers<kSubscribers> subscribers_;
  std::shared_mutex mutex_;
  std::map<uint32_t, std::map<uint32_t, std::vector<IMessageSubscriber*>>> routing_;
};

// A plug-in made through the class factory against a simulated host, with every
// subscriber subscribed to kKey alone.
template <size_t kSubscribers>
class SubscribedPlugin {
 public:
  SubscribedPlugin() {
    zel::IObject* factoryObject = nullptr;
    Check(hdcorvid::GetObjectFactory(&host_.services, hdcorvid::kPluginClassId, &factoryObject),
          "GetObjectFactory");
    std::unique_ptr<zel::IObjectFactory, ReleaseObject> factory(
        static_cast<zel::IObjectFactory*>(factoryObject));
    void* out = nullptr;
    Check(factory->CreateInstance(&host_.services, hdcorvid::iid::kMessageSubscription, &out),
          "CreateInstance");
    plugin_.reset(static_cast<hdcorvid::IMessageSubscription*>(out));
    for (CountingSubscriber& subscriber : subscribers_) {
      Check(plugin_->Subscribe(&subscriber, 1, &kKey), "Subscribe");
    }
    receiver_ = host_.corvid.Object("object1");
    if (receiver_ == nullptr) throw std::runtime_error("the plug-in made no receiver");
    host_.corvid.ClearCalls();
  }

  hdcorvid::IMessageSubscription* subscription() const { return plugin_.get(); }
  hdcorvid::HdCorvidPlugin& plugin() {
    return *static_cast<hdcorvid::HdCorvidPlugin*>(plugin_.get());
  }
  corvid::CorvidObject* receiver() const { return receiver_; }
  const Subscribers<kSubscribers>& subscribers() const { return subscribers_; }
  // The simulated Corvid logs every call made to it, property reads included.
  void ClearCorvidCalls() { host_.corvid.ClearCalls(); }

 private:
  sim::Host host_;
  Subscribers<kSubscribers> subscribers_;
  // Released first: the plug-in drops its subscriptions while host and subscribers live.
  std::unique_ptr<hdcorvid::IMessageSubscription, ReleaseObject> plugin_;
  corvid::CorvidObject* receiver_ = nullptr;
};

// The module's part: the shared lock, the routing table's lookups, the view on the stack
// and the subscribers' calls.
template <size_t kSubscribers>
class DispatchDelivery {
 public:
  DispatchDelivery() {
    CheckOneDelivery(fixture_.subscribers(), [this] { return Deliver(); });
  }

  void operator()() { bench::KeepAlive(Deliver()); }

 private:
  int32_t Deliver() { return hdcorvid::Dispatch(fixture_.plugin(), kKey, nullptr, nullptr); }

  SubscribedPlugin<kSubscribers> fixture_;
};

// What Corvid calls: the receiver's property read, which the simulated Corvid serves and
// logs, then the dispatch.
template <size_t kSubscribers>
class ReceiveProcedureDelivery {
 public:
  ReceiveProcedureDelivery() {
    CheckOneDelivery(fixture_.subscribers(), [this] { return Deliver(); });
  }

  void operator()() { bench::KeepAlive(Deliver()); }
  void Tidy() { fixture_.ClearCorvidCalls(); }

 private:
  int32_t Deliver() {
    return hdcorvid::ReceiveProcedure(fixture_.receiver(), kKey.messageClass, kKey.messageId, 0,
                                      nullptr, 0, nullptr, 0);
  }

  SubscribedPlugin<kSubscribers> fixture_;
};

// The simulated Corvid's share of the receive procedure.
class SimulatedPropertyRead {
 public:
  SimulatedPropertyRead() {
    if (Read() != fixture_.subscription())
      throw std::runtime_error("the receiver holds no plug-in");
  }

  void operator()() { bench::KeepAlive(Read()); }
  void Tidy() { fixture_.ClearCorvidCalls(); }

 private:
  void* Read() {
    return hdcorvid::corvid_calls::ReadPointerProperty(fixture_.receiver(),
                                                       corvid::kReceiverContextProperty);
  }

  SubscribedPlugin<1> fixture_;
};

const bool registered[] = {
    bench::AddLatency<BaselineDelivery<1>>("dispatch/subscribers:1/baseline"),
    bench::AddLatency<DispatchDelivery<1>>("dispatch/subscribers:1/Dispatch"),
    bench::AddLatency<ReceiveProcedureDelivery<1>>("dispatch/subscribers:1/ReceiveProcedure"),
    bench::AddLatency<BaselineDelivery<8>>("dispatch/subscribers:8/baseline"),
    bench::AddLatency<DispatchDelivery<8>>("dispatch/subscribers:8/Dispatch"),
    bench::AddLatency<ReceiveProcedureDelivery<8>>("dispatch/subscribers:8/ReceiveProcedure"),
    bench::AddLatency<SimulatedPropertyRead>("dispatch/sim/ReadPointerProperty"),
};

}  // namespace
