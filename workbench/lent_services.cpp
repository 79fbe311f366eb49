#include "workbench/lent_services.h"

#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>

#include "scenario/report.h"
#include "sim/counted.h"
#include "zel/rtl/error_handling/result_codes.h"

namespace workbench {

using namespace client;
using namespace scenarios;

namespace result = zel::result;
using hdcorvid::IMessageSubscriber;
using hdcorvid::MessageKey;

std::string CallOrigin() {
  const CallRecord* call = TraceBook::CurrentCall();
  return call != nullptr ? "during " + call->delivery : "outside any delivery";
}

// The references a subscriber holds on one stand-in: 0 at first, each handed out one more.
class HeldReferences {
 public:
  HeldReferences(LentServices& owner, std::string what) : owner_(owner), what_(std::move(what)) {}

  uint32_t Add() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      origins_.push_back(CallOrigin());
    }
    return static_cast<uint32_t>(++count_);
  }
  uint32_t Drop() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (!origins_.empty()) origins_.pop_back();
    }
    const int32_t count = --count_;
    if (count < 0 && !overReleased_.exchange(true)) {
      owner_.book().Find(owner_.subscriber(), Check::kServiceReferences,
                         "released " + what_ + " once too often, a Release without its AddRef (" +
                             CallOrigin() + "): release only the references you took");
    }
    return static_cast<uint32_t>(count < 0 ? 0 : count);
  }
  // A finding when references are left; at the end of the run.
  void Settle(int32_t expected) {
    const int32_t left = count_.load();
    if (left > expected) {
      std::string first;
      {
        std::lock_guard<std::mutex> hold(mutex_);
        if (static_cast<int32_t>(origins_.size()) > expected) first = origins_[expected];
      }
      owner_.book().Find(owner_.subscriber(), Check::kServiceReferences,
                         std::to_string(left - expected) + " reference(s) to " + what_ +
                             " it took were never released" +
                             (first.empty() ? "" : " (the first taken " + first + ")") +
                             ": Release each reference you take");
    }
  }
  const std::string& what() const { return what_; }

 private:
  LentServices& owner_;
  const std::string what_;
  std::atomic<int32_t> count_{0};
  std::atomic<bool> overReleased_{false};
  std::mutex mutex_;
  std::vector<std::string> origins_;  // where each reference held was taken, oldest first
};

// One service of the host, lent: holds one real reference for the run.
class ServiceStandIn {
 public:
  ServiceStandIn(LentServices& owner, zel::InterfaceId iid, zel::IObject* real, std::string what)
      : owner_(owner), iid_(iid), real_(real), held_(owner, std::move(what)) {}
  virtual ~ServiceStandIn() = default;

  zel::InterfaceId iid() const { return iid_; }
  // The stand-in as the interface the subscriber asked for, with one more reference.
  virtual zel::IObject* Lend() = 0;
  // What it left outstanding, with findings; then the real reference goes.
  virtual LentServices::Left Settle() {
    held_.Settle(0);
    real_->Release();
    return {};
  }

 protected:
  LentServices& owner_;
  const zel::InterfaceId iid_;
  zel::IObject* const real_;
  HeldReferences held_;
};

namespace {

// A stand-in serving Interface: its IObject operations count the subscriber's references.
template <class Interface>
class LentInterface : public sim::CountedStandIn<Interface, LentInterface<Interface>>,
                      public ServiceStandIn {
 public:
  using ServiceStandIn::ServiceStandIn;

  zel::IObject* Lend() override {
    held_.Add();
    return this;
  }

 private:
  friend sim::CountedStandIn<Interface, LentInterface>;

  uint32_t TakeReference() { return held_.Add(); }
  uint32_t DropReference() { return held_.Drop(); }
  zel::ResultCode Answer(zel::InterfaceId iid) const {
    return iid == zel::iid::kObject || iid == iid_ ? result::kNoError
                                                   : result::kInterfaceNotSupported;
  }
};

class AllocatorStandIn final : public LentInterface<zel::IAllocator> {
 public:
  AllocatorStandIn(LentServices& owner, zel::IObject* real)
      : LentInterface(owner, zel::iid::kAllocator, real, "the host's allocator"),
        allocator_(static_cast<zel::IAllocator*>(real)) {}

  void* ZEL_CALL Allocate(uint32_t size) override {
    void* block = allocator_->Allocate(size);
    if (block != nullptr) Note(block, true);
    return block;
  }
  void* ZEL_CALL Reallocate(void* block, uint32_t size) override {
    void* moved = allocator_->Reallocate(block, size);
    if (moved != nullptr) {
      if (block != nullptr) Note(block, false);
      Note(moved, true);
    }
    return moved;
  }
  void ZEL_CALL Free(void* block) override {
    if (block != nullptr) Note(block, false);
    allocator_->Free(block);
  }

  LentServices::Left Settle() override {
    LentServices::Left left;
    std::lock_guard<std::mutex> hold(mutex_);
    left.blocks = static_cast<int64_t>(blocks_.size());
    if (!blocks_.empty()) {
      auto first = std::min_element(
          blocks_.begin(), blocks_.end(),
          [](const auto& a, const auto& b) { return a.second.first < b.second.first; });
      owner_.book().Find(owner_.subscriber(), Check::kHostBlocks,
                         std::to_string(blocks_.size()) +
                             " block(s) it allocated through the host's allocator were never "
                             "freed (the first " +
                             first->second.second +
                             "): free each block through the allocator it came from");
    }
    ServiceStandIn::Settle();
    return left;
  }

 private:
  void Note(void* block, bool allocated) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (allocated) {
      blocks_[block] = {++sequence_, "allocated " + CallOrigin()};
    } else {
      blocks_.erase(block);
    }
  }

  zel::IAllocator* const allocator_;
  std::mutex mutex_;
  uint64_t sequence_ = 0;
  std::map<void*, std::pair<uint64_t, std::string>> blocks_;  // outstanding: when and where made
};

class TracerStandIn final : public LentInterface<zel::ITracer> {
 public:
  TracerStandIn(LentServices& owner, zel::IObject* real)
      : LentInterface(owner, zel::iid::kTracer, real, "the host's tracer"),
        tracer_(static_cast<zel::ITracer*>(real)) {}

  uint32_t ZEL_CALL ReserveRecordBuffer(int32_t level, char** buffer, uint32_t size) override {
    char* before = buffer != nullptr ? *buffer : nullptr;
    const uint32_t answer = tracer_->ReserveRecordBuffer(level, buffer, size);
    if (answer == 0 && buffer != nullptr && *buffer != nullptr) {
      std::lock_guard<std::mutex> hold(mutex_);
      if (before != nullptr) buffers_.erase(before);
      buffers_[*buffer] = "reserved " + CallOrigin();
    }
    return answer;
  }
  void ZEL_CALL CommitRecord(char* buffer, uint32_t length) override {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      buffers_.erase(buffer);
    }
    tracer_->CommitRecord(buffer, length);
  }

  LentServices::Left Settle() override {
    LentServices::Left left;
    std::lock_guard<std::mutex> hold(mutex_);
    left.buffers = static_cast<int64_t>(buffers_.size());
    if (!buffers_.empty()) {
      owner_.book().Find(owner_.subscriber(), Check::kServiceReferences,
                         std::to_string(buffers_.size()) +
                             " trace buffer(s) it reserved were never committed (the first " +
                             buffers_.begin()->second + "): commit each buffer you reserve");
    }
    ServiceStandIn::Settle();
    return left;
  }

 private:
  zel::ITracer* const tracer_;
  std::mutex mutex_;
  std::map<char*, std::string> buffers_;
};

class RootProviderStandIn final : public LentInterface<zel::ICorvidRootProvider> {
 public:
  RootProviderStandIn(LentServices& owner, zel::IObject* real)
      : LentInterface(owner, zel::iid::kCorvidRootProvider, real, "the host's root provider"),
        provider_(static_cast<zel::ICorvidRootProvider*>(real)) {}

  zel::ResultCode ZEL_CALL GetRoot(corvid::CorvidObject** out) override {
    return provider_->GetRoot(out);
  }

 private:
  zel::ICorvidRootProvider* const provider_;
};

class IoAdapterStandIn final : public LentInterface<zel::ICorvidIoAdapter> {
 public:
  IoAdapterStandIn(LentServices& owner, zel::IObject* real)
      : LentInterface(owner, zel::iid::kCorvidIoAdapter, real, "the host's IO adapter"),
        adapter_(static_cast<zel::ICorvidIoAdapter*>(real)) {}

  zel::ResultCode ZEL_CALL ReservedOperation() override { return adapter_->ReservedOperation(); }
  zel::ResultCode ZEL_CALL WrapIo(uint32_t selector, corvid::CorvidObject* io, bool preset,
                                  zel::IObject** out) override {
    return adapter_->WrapIo(selector, io, preset, out);
  }

 private:
  zel::ICorvidIoAdapter* const adapter_;
};

std::string KeysText(uint32_t count, const MessageKey* keys) {
  if (keys == nullptr) return std::to_string(count) + " key(s) at null";
  std::string text;
  for (uint32_t i = 0; i < count && i < 8; ++i) text += (i == 0 ? "" : " ") + KeyText(keys[i]);
  if (count > 8) text += " ...";
  return std::to_string(count) + (count == 1 ? " key " : " keys ") + text;
}

}  // namespace

// The plug-in as the subscriber sees it.
class PluginStandIn final
    : public sim::CountedStandIn<hdcorvid::IMessageSubscription, PluginStandIn> {
 public:
  PluginStandIn(LentServices& owner, hdcorvid::IMessageSubscription* real,
                LentServices::AdapterFor adapterFor)
      : owner_(owner),
        real_(real),
        adapterFor_(std::move(adapterFor)),
        held_(owner, "the plug-in (IMessageSubscription)") {}

  zel::IObject* Lend() {
    held_.Add();
    return this;
  }

  zel::ResultCode ZEL_CALL Subscribe(IMessageSubscriber* subscriber, uint32_t count,
                                     const MessageKey* keys) override {
    const std::string operation = "Subscribe(" + KeysText(count, keys) + ")";
    zel::ResultCode refused;
    if (Refused(operation, &refused)) return refused;
    IMessageSubscriber* adapter = adapterFor_(subscriber);
    const zel::ResultCode code = real_->Subscribe(adapter, count, keys);
    Record(operation, code);
    if (zel::Succeeded(code) && count != 0) {
      std::lock_guard<std::mutex> hold(mutex_);
      subscriptions_[adapter] = operation + " " + CallOrigin();
    }
    return code;
  }

  zel::ResultCode ZEL_CALL Unsubscribe(IMessageSubscriber* subscriber) override {
    zel::ResultCode refused;
    if (Refused("Unsubscribe", &refused)) return refused;
    IMessageSubscriber* adapter = adapterFor_(subscriber);
    const zel::ResultCode code = real_->Unsubscribe(adapter);
    Record("Unsubscribe", code);
    if (zel::Succeeded(code)) {
      std::lock_guard<std::mutex> hold(mutex_);
      subscriptions_.erase(adapter);
      unsubscribed_.insert(adapter);
    }
    return code;
  }

  void End() {
    std::map<IMessageSubscriber*, std::string> left;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      left.swap(subscriptions_);
    }
    for (const auto& [adapter, made] : left) {
      owner_.book().Find(owner_.subscriber(), Check::kSubscriptionLeft,
                         "a subscription it made through the lent plug-in was never "
                         "unsubscribed (" +
                             made + "); the workbench unsubscribed it");
      real_->Unsubscribe(adapter);
    }
    ended_.store(true);
  }

  bool UnsubscribedItself(IMessageSubscriber* adapter) {
    std::lock_guard<std::mutex> hold(mutex_);
    return unsubscribed_.count(adapter) != 0 && subscriptions_.count(adapter) == 0;
  }

  void Settle() { held_.Settle(0); }

 private:
  friend sim::CountedStandIn<hdcorvid::IMessageSubscription, PluginStandIn>;

  uint32_t TakeReference() { return held_.Add(); }
  uint32_t DropReference() { return held_.Drop(); }
  zel::ResultCode Answer(zel::InterfaceId iid) const {
    return iid == zel::iid::kObject || iid == hdcorvid::iid::kMessageSubscription
               ? result::kNoError
               : result::kInterfaceNotSupported;
  }

  // Inside ProcessMessage the module would refuse the call (the delivery holds its lock); after
  // the plug-in went there is nothing to forward to.
  bool Refused(const std::string& operation, zel::ResultCode* code) {
    const CallRecord* call = TraceBook::CurrentCall();
    if (call != nullptr) {
      owner_.book().Find(owner_.subscriber(), Check::kPluginInDelivery,
                         call->delivery + ": it called " + operation +
                             " on the plug-in from inside ProcessMessage; the module refuses "
                             "that with " +
                             Described(result::kLocked) +
                             " (the workbench answered without forwarding); in a host the "
                             "call raises 0x42849FD0, which ends a host that does not handle "
                             "it: subscribe and unsubscribe outside a delivery");
      Record(operation + ", from inside ProcessMessage", result::kLocked, "not forwarded");
      *code = result::kLocked;
      return true;
    }
    if (ended_.load()) {
      owner_.book().Find(owner_.subscriber(), Check::kSubscriptionLeft,
                         "it called " + operation + " on the plug-in after the plug-in was " +
                             "released (" + CallOrigin() + "); the workbench answered " +
                             Described(result::kInvalidState));
      *code = result::kInvalidState;
      return true;
    }
    return false;
  }

  void Record(const std::string& operation, zel::ResultCode code, const std::string& detail = "") {
    if (!owner_.book().tracing() && TraceBook::CurrentCall() != nullptr) return;
    owner_.book().Step("plug-in " + operation + ": " + Described(code) +
                       (detail.empty() ? "" : ", " + detail));
  }

  LentServices& owner_;
  hdcorvid::IMessageSubscription* const real_;
  const LentServices::AdapterFor adapterFor_;
  HeldReferences held_;
  std::mutex mutex_;
  std::map<IMessageSubscriber*, std::string> subscriptions_;  // made and not unsubscribed
  std::set<IMessageSubscriber*> unsubscribed_;
  std::atomic<bool> ended_{false};
};

// The host services lent to one subscriber; counted from the workbench's own reference.
class LentServices::Services final
    : public sim::CountedStandIn<zel::IHostServices, LentServices::Services> {
 public:
  // The workbench's own reference is not the subscriber's: a Release it never took is one
  // beyond its references.
  explicit Services(LentServices& owner) : owner_(owner), held_(owner, "the host services") {}

  zel::ResultCode ZEL_CALL GetService(zel::InterfaceId iid, uint32_t reserved,
                                      zel::IObject** out) override {
    return owner_.Lookup(iid, reserved, out);
  }

  void Settle() { held_.Settle(0); }

 private:
  friend sim::CountedStandIn<zel::IHostServices, Services>;

  uint32_t TakeReference() { return held_.Add(); }
  uint32_t DropReference() { return held_.Drop(); }

  LentServices& owner_;
  HeldReferences held_;
};

LentServices::LentServices(TraceBook& book, size_t subscriber, zel::IHostServices& real)
    : book_(book), subscriber_(subscriber), real_(real), services_(new Services(*this)) {}

LentServices::~LentServices() = default;

zel::IHostServices* LentServices::services() {
  return services_.get();
}

void LentServices::LendPlugin(hdcorvid::IMessageSubscription* plugin, AdapterFor adapterFor) {
  std::lock_guard<std::mutex> hold(mutex_);
  plugin_ = std::make_unique<PluginStandIn>(*this, plugin, std::move(adapterFor));
}

void LentServices::EndPlugin() {
  PluginStandIn* plugin;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    plugin = plugin_.get();
  }
  if (plugin != nullptr) plugin->End();
}

bool LentServices::UnsubscribedItself(hdcorvid::IMessageSubscriber* adapter) {
  std::lock_guard<std::mutex> hold(mutex_);
  return plugin_ != nullptr && plugin_->UnsubscribedItself(adapter);
}

zel::ResultCode LentServices::Lookup(zel::InterfaceId iid, uint32_t reserved, zel::IObject** out) {
  if (out == nullptr) return result::kInvalidArgument;
  std::lock_guard<std::mutex> hold(mutex_);
  if (iid == hdcorvid::iid::kMessageSubscription) {
    *out = plugin_ ? plugin_->Lend() : nullptr;
    return plugin_ ? result::kNoError : result::kInterfaceNotSupported;
  }
  for (const auto& standIn : standIns_) {
    if (standIn->iid() == iid) {
      *out = standIn->Lend();
      return result::kNoError;
    }
  }
  zel::IObject* real = nullptr;
  const zel::ResultCode code = real_.GetService(iid, reserved, &real);
  if (zel::Failed(code) || real == nullptr) {
    *out = real;
    return code;
  }
  switch (iid) {
    case zel::iid::kAllocator:
      standIns_.push_back(std::make_unique<AllocatorStandIn>(*this, real));
      break;
    case zel::iid::kTracer:
      standIns_.push_back(std::make_unique<TracerStandIn>(*this, real));
      break;
    case zel::iid::kCorvidRootProvider:
      standIns_.push_back(std::make_unique<RootProviderStandIn>(*this, real));
      break;
    case zel::iid::kCorvidIoAdapter:
      standIns_.push_back(std::make_unique<IoAdapterStandIn>(*this, real));
      break;
    default:
      *out = real;  // a service the workbench does not know: the host's own
      return code;
  }
  *out = standIns_.back()->Lend();
  return code;
}

LentServices::Left LentServices::Settle() {
  Left left;
  std::lock_guard<std::mutex> hold(mutex_);
  services_->Settle();
  if (plugin_) plugin_->Settle();
  for (const auto& standIn : standIns_) {
    const Left one = standIn->Settle();
    left.blocks += one.blocks;
    left.buffers += one.buffers;
  }
  return left;
}

}  // namespace workbench
