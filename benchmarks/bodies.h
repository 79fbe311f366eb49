// The measured bodies the benchmark files share: read sections of the plug-in's lock and of
// the platforms' reader-writer locks, whole deliveries through the receive procedure and the
// same work done with the standard library, each also with an occasional writer.
//
// Every delivery starts as Corvid starts it: the receiver's context property is read through
// its system table (a minimal receiver, see minimal_corvid.h), then the lock is taken shared,
// the message key is looked up by class and by id, and each subscriber is called. The
// subscribers of the multi-threaded cases do nothing and write no memory.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <array>
#include <map>
#include <memory>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "benchmarks/driver.h"
#include "benchmarks/minimal_corvid.h"
#include "bridge/corvid_calls.h"
#include "bridge/dispatch.h"
#include "bridge/hdcorvid_plugin.h"
#include "module/factory.h"
#include "sim/counted.h"
#include "sim/host.h"
#include "zel/rtl/error_handling/result_codes.h"
#include "zel/system/sync/lock_traits.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace bench {

using hdcorvid::IMessageSubscriber;
using hdcorvid::MessageKey;

constexpr MessageKey kKey{3, 4};
constexpr zel::InterfaceId kSubscriberIid = 0x5B5C0002;
// Overall, one Subscribe and Unsubscribe pair per this many deliveries in a mixed workload.
constexpr int64_t kDeliveriesPerWrite = 4096;
// Threads a mixed workload gives a subscriber of its own.
constexpr int kMaxWriterThreads = 64;

// Changes a lock before it is measured (the spin-count sweep); null leaves it as made.
typedef void (*LockTuning)(zel::ReaderWriterLock& lock);

inline void Check(zel::ResultCode result, const char* what) {
  if (result != zel::result::kNoError) {
    throw std::runtime_error(std::string(what) + " failed: " + std::to_string(result));
  }
}

// A failure on a measuring thread, where nothing can be thrown.
inline void CheckOnThread(zel::ResultCode result, const char* what) {
  if (result == zel::result::kNoError) return;
  fprintf(stderr, "%s failed: %ld\n", what, static_cast<long>(result));
  abort();
}

// Does nothing with its messages.
class NullSubscriber final : public sim::Counted<IMessageSubscriber, kSubscriberIid> {
 public:
  zel::ResultCode ZEL_CALL ProcessMessage(const MessageKey*,
                                          hdcorvid::IPropertyContainer*) override {
    return zel::result::kNoError;
  }
};

// Counts its messages: set-up checks only.
class CountingSubscriber final : public sim::Counted<IMessageSubscriber, kSubscriberIid> {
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

struct ReleaseObject {
  void operator()(zel::IObject* object) const { object->Release(); }
};

// ---- Read sections: one enter and leave in shared mode around one guarded read.

class ZelReadSection {
 public:
  explicit ZelReadSection(LockTuning tuning = nullptr) {
    if (zel::Failed(lock_.CreateSemaphores())) throw std::runtime_error("CreateSemaphores failed");
    if (tuning != nullptr) tuning(lock_);
  }
  ZelReadSection(const ZelReadSection&) = delete;
  ZelReadSection& operator=(const ZelReadSection&) = delete;
  ~ZelReadSection() { lock_.DestroyLock(); }

  void operator()() {
    zel::ReadGuard read(lock_);
    KeepAlive(guarded_);
  }

 private:
  zel::ReaderWriterLock lock_;
  int guarded_ = 0;
};

class StdSharedSection {
 public:
  void operator()() {
    std::shared_lock<std::shared_mutex> read(mutex_);
    KeepAlive(guarded_);
  }

 private:
  std::shared_mutex mutex_;
  int guarded_ = 0;
};

#if defined(_WIN32)
class SrwSharedSection {
 public:
  void operator()() {
    AcquireSRWLockShared(&lock_);
    KeepAlive(guarded_);
    ReleaseSRWLockShared(&lock_);
  }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
  int guarded_ = 0;
};
#endif

// ---- The plug-in, made through the class factory against a simulated host.

class PluginFixture {
 public:
  PluginFixture() : receiver_(nullptr) {
    zel::IObject* factoryObject = nullptr;
    Check(hdcorvid::GetObjectFactory(&host_.services, hdcorvid::kPluginClassId, &factoryObject),
          "GetObjectFactory");
    std::unique_ptr<zel::IObjectFactory, ReleaseObject> factory(
        static_cast<zel::IObjectFactory*>(factoryObject));
    void* out = nullptr;
    Check(factory->CreateInstance(&host_.services, hdcorvid::iid::kMessageSubscription, &out),
          "CreateInstance");
    plugin_.reset(static_cast<hdcorvid::IMessageSubscription*>(out));
    receiver_ = std::make_unique<MinimalReceiver>(plugin_.get());
  }
  PluginFixture(const PluginFixture&) = delete;
  PluginFixture& operator=(const PluginFixture&) = delete;

  hdcorvid::IMessageSubscription* subscription() const { return plugin_.get(); }
  hdcorvid::HdCorvidPlugin& plugin() const {
    return *static_cast<hdcorvid::HdCorvidPlugin*>(plugin_.get());
  }
  sim::Host& host() { return host_; }

  void Subscribe(IMessageSubscriber* subscriber, const MessageKey* keys, uint32_t count) {
    Check(plugin_->Subscribe(subscriber, count, keys), "Subscribe");
  }
  void Unsubscribe(IMessageSubscriber* subscriber) {
    Check(plugin_->Unsubscribe(subscriber), "Unsubscribe");
  }

  // One delivery as Corvid makes it: through the minimal receiver's context property.
  int32_t Deliver(const MessageKey& key) {
    return hdcorvid::ReceiveProcedure(receiver_->object(), key.messageClass, key.messageId, 0,
                                      nullptr, 0, nullptr, 0);
  }

  // Throws unless a delivery of key returns 0 and reaches a subscriber of key.
  void CheckDelivery(const MessageKey& key) {
    CountingSubscriber probe;
    Subscribe(&probe, &key, 1);
    int32_t result = Deliver(key);
    Unsubscribe(&probe);
    if (result != zel::result::kNoError) throw std::runtime_error("the delivery failed");
    if (probe.delivered() != 1) throw std::runtime_error("the delivery missed its subscriber");
  }

 private:
  sim::Host host_;
  // Released first: the plug-in drops its subscriptions while host and subscribers live.
  std::unique_ptr<hdcorvid::IMessageSubscription, ReleaseObject> plugin_;
  std::unique_ptr<MinimalReceiver> receiver_;
};

// ---- Whole deliveries of kKey to one subscriber that does nothing.

// Through hdcorvid::ReceiveProcedure; every kDeliveriesPerWrite deliveries overall, when
// mixed, one thread subscribes a subscriber of its own to kKey and unsubscribes it again.
class ModuleDelivery final : public Subject {
 public:
  explicit ModuleDelivery(bool mixed, LockTuning tuning = nullptr) : mixed_(mixed) {
    fixture_.Subscribe(&subscriber_, &kKey, 1);
    fixture_.CheckDelivery(kKey);
    fixture_.host().corvid.ClearCalls();
    if (tuning != nullptr) tuning(fixture_.plugin().lock());
  }

  void Prepare(int threadCount) override {
    interval_ = kDeliveriesPerWrite * threadCount;
    // Staggered, so that the threads' writes do not come at once.
    for (int t = 0; t < kMaxWriterThreads; ++t) {
      writers_[t].sinceWrite = interval_ * (t % threadCount) / threadCount;
    }
  }

  void Run(int64_t count, int thread) override {
    for (int64_t i = 0; i < count; ++i) KeepAlive(fixture_.Deliver(kKey));
    if (!mixed_ || thread >= kMaxWriterThreads) return;
    Writer& writer = writers_[thread];
    if ((writer.sinceWrite += count) < interval_) return;
    writer.sinceWrite -= interval_;
    CheckOnThread(fixture_.subscription()->Subscribe(&writer.subscriber, 1, &kKey), "Subscribe");
    CheckOnThread(fixture_.subscription()->Unsubscribe(&writer.subscriber), "Unsubscribe");
  }

 private:
  // One cache line or more each: a thread's count is written by that thread alone.
  struct alignas(64) Writer {
    int64_t sinceWrite = 0;
    NullSubscriber subscriber;
  };

  const bool mixed_;
  int64_t interval_ = kDeliveriesPerWrite;
  // Declared before the fixture: the plug-in is released before its subscribers go.
  NullSubscriber subscriber_;
  std::array<Writer, kMaxWriterThreads> writers_;
  PluginFixture fixture_;
};

// Shared and exclusive mode of the platforms' reader-writer locks, as the baselines use them.
struct StdSharedMutex {
  std::shared_mutex mutex;
  void LockShared() { mutex.lock_shared(); }
  void UnlockShared() { mutex.unlock_shared(); }
  void Lock() { mutex.lock(); }
  void Unlock() { mutex.unlock(); }
  static constexpr const char* kName = "std::shared_mutex";
};

#if defined(_WIN32)
struct SrwLock {
  SRWLOCK lock = SRWLOCK_INIT;
  void LockShared() { AcquireSRWLockShared(&lock); }
  void UnlockShared() { ReleaseSRWLockShared(&lock); }
  void Lock() { AcquireSRWLockExclusive(&lock); }
  void Unlock() { ReleaseSRWLockExclusive(&lock); }
  static constexpr const char* kName = "SRWLOCK";
};
#endif

// The same work with a platform lock and the standard library: the receiver's property
// read, a shared lock, a lookup of the class and then of the id in nested std::maps and one
// virtual call per subscriber. Its writer takes the lock exclusively, checks the subscriber
// list for the subscriber, lists it with its key and adds it to the map, and the reverse.
template <class Lock>
class BaselineDelivery final : public Subject {
 public:
  explicit BaselineDelivery(bool mixed) : mixed_(mixed), receiver_(this) {
    Subscribe(&subscriber_);
    CountingSubscriber probe;
    Subscribe(&probe);
    int32_t result = Deliver(receiver_.object(), kKey);
    Unsubscribe(&probe);
    if (result != zel::result::kNoError || probe.delivered() != 1) {
      throw std::runtime_error("the baseline delivery missed its subscriber");
    }
  }

  void Prepare(int threadCount) override {
    interval_ = kDeliveriesPerWrite * threadCount;
    for (int t = 0; t < kMaxWriterThreads; ++t) {
      writers_[t].sinceWrite = interval_ * (t % threadCount) / threadCount;
    }
  }

  void Run(int64_t count, int thread) override {
    for (int64_t i = 0; i < count; ++i) KeepAlive(Deliver(receiver_.object(), kKey));
    if (!mixed_ || thread >= kMaxWriterThreads) return;
    Writer& writer = writers_[thread];
    if ((writer.sinceWrite += count) < interval_) return;
    writer.sinceWrite -= interval_;
    Subscribe(&writer.subscriber);
    Unsubscribe(&writer.subscriber);
  }

 private:
  struct Entry {
    IMessageSubscriber* subscriber;
    std::vector<MessageKey> keys;
  };
  struct alignas(64) Writer {
    int64_t sinceWrite = 0;
    NullSubscriber subscriber;
  };

  // Out of line and with indirect calls (see CMakeLists.txt), like the plug-in's dispatch.
  __attribute__((noinline)) static int32_t Deliver(corvid::CorvidObject* receiver,
                                                   const MessageKey& key) {
    auto* self = static_cast<BaselineDelivery*>(
        hdcorvid::corvid_calls::ReadPointerProperty(receiver, corvid::kReceiverContextProperty));
    if (self == nullptr) return zel::result::kUnexpected;
    self->lock_.LockShared();
    int32_t result = self->Find(key);
    self->lock_.UnlockShared();
    return result;
  }

  int32_t Find(const MessageKey& key) {
    auto classPosition = routing_.find(key.messageClass);
    if (classPosition == routing_.end()) return zel::result::kNoError;
    auto idPosition = classPosition->second.find(key.messageId);
    if (idPosition == classPosition->second.end()) return zel::result::kNoError;
    for (IMessageSubscriber* subscriber : idPosition->second) {
      subscriber->ProcessMessage(&key, nullptr);
    }
    return zel::result::kNoError;
  }

  void Subscribe(IMessageSubscriber* subscriber) {
    subscriber->AddRef();
    lock_.Lock();
    bool listed = false;
    for (const Entry& entry : entries_) listed = listed || entry.subscriber == subscriber;
    if (!listed) {
      entries_.push_back(Entry{subscriber, {kKey}});
      routing_[kKey.messageClass][kKey.messageId].push_back(subscriber);
    }
    lock_.Unlock();
  }

  void Unsubscribe(IMessageSubscriber* subscriber) {
    lock_.Lock();
    for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
      if (entry->subscriber != subscriber) continue;
      for (const MessageKey& key : entry->keys) {
        auto& subscribers = routing_[key.messageClass][key.messageId];
        for (auto at = subscribers.begin(); at != subscribers.end(); ++at) {
          if (*at == subscriber) {
            subscribers.erase(at);
            break;
          }
        }
      }
      entries_.erase(entry);
      break;
    }
    lock_.Unlock();
    subscriber->Release();
  }

  const bool mixed_;
  int64_t interval_ = kDeliveriesPerWrite;
  NullSubscriber subscriber_;
  std::array<Writer, kMaxWriterThreads> writers_;
  MinimalReceiver receiver_;
  // The lock on a line of its own, away from what deliveries only read.
  alignas(64) Lock lock_;
  alignas(64) std::map<uint32_t, std::map<uint32_t, std::vector<IMessageSubscriber*>>> routing_;
  std::vector<Entry> entries_;
};

}  // namespace bench
