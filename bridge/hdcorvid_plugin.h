// The plug-in: bridges zel subscribers and the Corvid framework. Its counted-object
// behaviour (AddRef, Release, QueryInterface, teardown) comes from module/plugin_object.h.
#pragma once

#include "bridge/corvid_calls.h"
#include "bridge/subscription_registry.h"
#include "corvid/corvid.h"
#include "hdcorvid/plugin.h"
#include "module/host_services.h"
#include "zel/system/sync/lock_traits.h"

namespace hdcorvid {

class HdCorvidPlugin : public IMessageSubscription, public IPluginSecondary {
 public:
  // Throws GetInterfaceException for a missing allocator or tracer, std::bad_alloc.
  explicit HdCorvidPlugin(zel::IHostServices* hostServices);
  HdCorvidPlugin(const HdCorvidPlugin&) = delete;
  HdCorvidPlugin& operator=(const HdCorvidPlugin&) = delete;

  // Creating thread, no lock. 0, or 0x8000004B when any step fails; what was made so far
  // is removed by Deinitialise and the destructor.
  zel::ResultCode Initialise() noexcept;
  // Last reference gone, no lock: removes every subscription, disposes of the receiver and
  // releases the host services but the allocator. Resumable: called again after a structured
  // exception cut it short, it goes on where it stopped.
  void Deinitialise() noexcept;
  // The allocator reference, for the teardown to hold across the destructor.
  zel::RefPtr<zel::IAllocator> TakeAllocator() noexcept { return std::move(services_.allocator); }

  ResultCode ZEL_CALL Subscribe(IMessageSubscriber* subscriber, uint32_t count,
                                const MessageKey* keys) noexcept override;
  ResultCode ZEL_CALL Unsubscribe(IMessageSubscriber* subscriber) noexcept override;
  ResultCode ZEL_CALL SecondaryMethod(void* argument) noexcept override;

  // Read by dispatch, which holds lock() in shared mode around routing().
  const RoutingTable& routing() const noexcept { return registry_.routing(); }
  zel::ReaderWriterLock& lock() noexcept { return lock_.get(); }
  corvid::CorvidObject* root() const noexcept { return root_; }
  // The host services given at creation; the plug-in holds them counted in its service set.
  zel::IHostServices* hostServices() const noexcept { return services_.services.get(); }
  // The allocator the object's storage came from.
  zel::IAllocator* allocator() const noexcept { return services_.allocator.get(); }

 protected:
  // Destroys the lock, the containers and what is left of the service references.
  ~HdCorvidPlugin();

 private:
  zel::ResultCode CreateReceiver() noexcept;
  void ReleaseTaken() noexcept;
  bool CalledFromOwnDelivery() const noexcept;
  template <class Operation>
  ResultCode Exclusively(Operation operation) noexcept;
  MessageHandlerSite handlerSite() const noexcept { return {receiver_.get(), root_}; }

  HostServiceSet services_;
  corvid::CorvidObject* root_ = nullptr;
  SubscriptionRegistry registry_;
  // On lines of its own, apart from the members above, which deliveries only read.
  zel::CacheLineSlot<zel::ReaderWriterLock> lock_;
  OwnedCorvidObject receiver_;
  // The subscribers Deinitialise took out, and how many of them it has released.
  SubscriberList taken_;
  size_t takenReleased_ = 0;
};

}  // namespace hdcorvid
