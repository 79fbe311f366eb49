// Stands where a module's subscriber is subscribed: AddRef and Release are the subscriber's
// own, so the module's counting is observed on its object; ProcessMessage runs the
// subscriber's through the workbench (AdaptedCalls).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <optional>

#include "hdcorvid/plugin.h"

namespace workbench {

// Where the adapters of a run report.
class AdaptedCalls {
 public:
  // One ProcessMessage of subscriber index's user, on the delivering thread.
  virtual zel::ResultCode Call(size_t index, hdcorvid::IMessageSubscriber* user,
                               const hdcorvid::MessageKey* key,
                               hdcorvid::IPropertyContainer* view) = 0;
  // The subscriber's count reached 0 at the module's Release: the workbench's own reference
  // was given back by someone else.
  virtual void ReleasedTooOften(size_t index) = 0;

 protected:
  ~AdaptedCalls() = default;
};

class SubscriberAdapter final : public hdcorvid::IMessageSubscriber {
 public:
  // holdsOne: the workbench holds the reference user was created with (a subscriber of the
  // scenario); otherwise user is another object of the module's, subscribed by the module.
  SubscriberAdapter(AdaptedCalls& calls, size_t index, hdcorvid::IMessageSubscriber* user,
                    bool holdsOne = true)
      : calls_(calls), index_(index), user_(user), holdsOne_(holdsOne) {}

  uint32_t ZEL_CALL AddRef() override { return gone_ ? 0 : user_->AddRef(); }
  uint32_t ZEL_CALL Release() override;
  zel::ResultCode ZEL_CALL QueryInterface(zel::InterfaceId iid, void** out) override;
  zel::ResultCode ZEL_CALL ProcessMessage(const hdcorvid::MessageKey* key,
                                          hdcorvid::IPropertyContainer* view) override {
    return calls_.Call(index_, user_, key, view);
  }

  // The subscriber's count as an AddRef and a Release return it; none once it is gone.
  std::optional<uint32_t> Probe();
  // The workbench's own reference, the one the subscriber was created with.
  uint32_t ReleaseOwn();
  bool gone() const { return gone_; }
  hdcorvid::IMessageSubscriber* user() const { return user_; }

 private:
  AdaptedCalls& calls_;
  const size_t index_;
  hdcorvid::IMessageSubscriber* const user_;
  const bool holdsOne_;
  std::atomic<bool> gone_{false};
};

}  // namespace workbench
