#include "bridge/hdcorvid_plugin.h"

#include "bridge/corvid_root.h"
#include "bridge/delivery_frame.h"
#include "bridge/dispatch.h"
#include "module/boundary.h"
#include "zel/rtl/error_handling/objclient.h"
#include "zel/rtl/error_handling/result_codes.h"
#include "zel/runtime_check.h"
#include "zel/system/structured_unwind.h"

namespace hdcorvid {
namespace {

constexpr char kParametersModule[] = "params.ppl";
constexpr uint32_t kParametersModuleLength = sizeof kParametersModule - 1;

// Every failing step of Initialise gives this.
constexpr zel::ResultCode kInitialiseFailed = zel::result::kUnspecifiedError;

}  // namespace

HdCorvidPlugin::HdCorvidPlugin(zel::IHostServices* hostServices)
    : services_(AcquireServiceSet(hostServices)) {}

HdCorvidPlugin::~HdCorvidPlugin() {
  lock().DestroyLock();
}

zel::ResultCode HdCorvidPlugin::Initialise() noexcept {
  if (zel::Failed(lock().CreateSemaphores())) return kInitialiseFailed;
  ZEL_CHECK(services_.services.get() != nullptr);
  zel::GuardedRef<zel::ICorvidRootProvider> provider(std::in_place);
  if (zel::Failed(zel::GetService(services_.services.get(), zel::iid::kCorvidRootProvider,
                                  &provider.held()))) {
    return kInitialiseFailed;
  }
  if (zel::Failed(provider.held()->GetRoot(&root_)) || root_ == nullptr) {
    return kInitialiseFailed;
  }
  SetCorvidRootPointer(root_);
  if (zel::Failed(corvid_calls::RequestModule(root_, kParametersModule, kParametersModuleLength))) {
    return kInitialiseFailed;
  }
  return CreateReceiver();
}

// The receiver carries the plug-in and the receive procedure; once its creation is
// finished Corvid may call ReceiveProcedure on any thread.
zel::ResultCode HdCorvidPlugin::CreateReceiver() noexcept {
  if (zel::Failed(corvid_calls::MakeChildObject(root_, receiver_.out(),
                                                corvid::kMessageReceiverInterfaceId))) {
    return kInitialiseFailed;
  }
  IMessageSubscription* self = this;
  if (zel::Failed(corvid_calls::WritePointerProperty(receiver_.get(),
                                                     corvid::kReceiverContextProperty, self))) {
    return kInitialiseFailed;
  }
  corvid::ReceiveProcedure procedure = &ReceiveProcedure;
  if (zel::Failed(corvid_calls::WritePointerProperty(receiver_.get(),
                                                     corvid::kReceiveProcedureProperty,
                                                     reinterpret_cast<void*>(procedure)))) {
    return kInitialiseFailed;
  }
  if (zel::Failed(corvid_calls::FinishCreation(receiver_.get()))) return kInitialiseFailed;
  return zel::result::kNoError;
}

// Unregisters each class as its last key leaves the routing table. The references are given
// back with the registry already empty; a subscriber that subscribes again from its Release
// is taken out in the next round. Every step takes its part out before the foreign call that
// gives it back, so a call after one cut short goes on where it stopped.
void HdCorvidPlugin::Deinitialise() noexcept {
  for (;;) {
    ReleaseTaken();
    taken_ = registry_.TakeAll(handlerSite());
    if (taken_.empty()) break;
  }
  receiver_.Dispose();
  services_.services.Reset();
  services_.tracer.Reset();
}

void HdCorvidPlugin::ReleaseTaken() noexcept {
  while (takenReleased_ < taken_.size()) {
    IMessageSubscriber* subscriber = taken_[takenReleased_++].subscriber.Detach();
    if (subscriber != nullptr) subscriber->Release();
  }
  taken_.clear();
  takenReleased_ = 0;
}

// Waiting for the lock that the caller's own delivery holds would never end: such a call is a
// failed runtime check (one site for both operations) and answers 0x8000004F at once.
bool HdCorvidPlugin::CalledFromOwnDelivery() const noexcept {
  bool inside = DeliveryFrame::OutermostOf(*this) != nullptr;
  ZEL_CHECK(!inside);
  return inside;
}

// Runs operation with the lock held exclusively; what operation puts into the subscriber
// reference it is given is released after the guard. A subscriber's last Release may call
// Subscribe or Unsubscribe, or drop the last reference to the plug-in: references leave only
// after the guard, and the plug-in holds itself until then. Each is held by a zel::Guard, so a
// structured exception from a subscriber or from Corvid runs the same cleanups in the same
// order on its unwind pass, then goes on to the caller. Every C++ exception, a failed wait of the
// guard included, becomes 0x8000004B.
template <class Operation>
ResultCode HdCorvidPlugin::Exclusively(Operation operation) noexcept {
  if (CalledFromOwnDelivery()) return zel::result::kLocked;
  return AtBoundary(
      [&] {
        zel::GuardedRef<IMessageSubscription> self(zel::RefPtr<IMessageSubscription>::Share(this));
        zel::GuardedRef<IMessageSubscriber> reference(std::in_place);
        zel::WriteGuard exclusive(lock());
        return operation(reference.held());
      },
      UnspecifiedError{});
}

ResultCode ZEL_CALL HdCorvidPlugin::Subscribe(IMessageSubscriber* subscriber, uint32_t count,
                                              const MessageKey* keys) noexcept {
  return Exclusively([&](zel::RefPtr<IMessageSubscriber>& reference) {
    if (count == 0) return zel::result::kNoError;
    if (subscriber == nullptr || keys == nullptr) return zel::result::kInvalidArgument;
    if (registry_.Contains(subscriber)) return zel::result::kUnspecifiedError;
    reference = zel::RefPtr<IMessageSubscriber>::Share(subscriber);
    registry_.Add(reference, keys, count, handlerSite());
    return zel::result::kNoError;
  });
}

ResultCode ZEL_CALL HdCorvidPlugin::Unsubscribe(IMessageSubscriber* subscriber) noexcept {
  return Exclusively([&](zel::RefPtr<IMessageSubscriber>& reference) {
    registry_.Remove(subscriber, handlerSite(), reference);
    return reference ? zel::result::kNoError : zel::result::kUnspecifiedError;
  });
}

ResultCode ZEL_CALL HdCorvidPlugin::SecondaryMethod(void*) noexcept {
  return zel::result::kNoError;
}

}  // namespace hdcorvid
