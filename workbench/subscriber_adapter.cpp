/*
 * Counting and interface queries go to the wrapped subscriber until gone_ is set, by a Release
 * that returns 0 or by ReleaseOwn; after that they are answered without touching it.
 */
#include "workbench/subscriber_adapter.h"

#include "zel/rtl/error_handling/result_codes.h"

namespace workbench {

uint32_t ZEL_CALL SubscriberAdapter::Release() {
  if (gone_) return 0;
  const uint32_t count = user_->Release();
  if (count == 0) {
    gone_ = true;
    if (holdsOne_) calls_.ReleasedTooOften(index_);
  }
  return count;
}

zel::ResultCode ZEL_CALL SubscriberAdapter::QueryInterface(zel::InterfaceId iid, void** out) {
  return gone_ ? zel::result::kUnexpected : user_->QueryInterface(iid, out);
}

std::optional<uint32_t> SubscriberAdapter::Probe() {
  if (gone_) return std::nullopt;
  user_->AddRef();
  return user_->Release();
}

uint32_t SubscriberAdapter::ReleaseOwn() {
  if (gone_) return 0;
  // Set whatever count comes back.
  gone_ = true;
  return user_->Release();
}

}  // namespace workbench
