#include "wrappers/corvid_wrappers.h"

#include <utility>

namespace hdcorvid {

zel::ResultCode CreateItemEnumWrapper(zel::IHostServices* services,
                                      CorvidItemEnumWrapper** out) noexcept {
  return CorvidItemEnumWrapper::Create(services, out);
}

CorvidItemEnumWrapper::CorvidItemEnumWrapper(zel::IHostServices* services)
    : services_(AcquireServiceSet(services)) {}

ResultCode ZEL_CALL CorvidItemEnumWrapper::Reset() noexcept {
  if (object_.get() == nullptr) return zel::result::kUnspecifiedError;
  if (zel::Failed(corvid_calls::ResetEnumeration(object_.get()))) {
    return zel::result::kUnspecifiedError;
  }
  return zel::result::kNoError;
}

// The Corvid results are not passed on: a failed step is 0x8000004b, the end is 1.
ResultCode ZEL_CALL CorvidItemEnumWrapper::Next(ICorvidItem** out) noexcept {
  if (object_.get() == nullptr || out == nullptr) return zel::result::kUnspecifiedError;
  if (zel::Failed(corvid_calls::StepEnumeration(object_.get()))) {
    *out = nullptr;
    return zel::result::kFalse;
  }
  GuardedCorvidObject child(std::in_place);
  if (zel::Failed(corvid_calls::OpenChild(object_.get(), child.held().out()))) {
    return zel::result::kUnspecifiedError;
  }
  bool enumerable = false;
  if (corvid_calls::ReadFlagProperty(object_.get(), corvid::kItemPreparableProperty)) {
    if (zel::Failed(corvid_calls::PrepareItem(child.held().get()))) {
      return zel::result::kUnspecifiedError;
    }
    enumerable = true;
  }
  // Held from the moment the creator writes it: the creator's own last call may raise.
  zel::Guard<CorvidItemWrapper*, zel::ReleaseIt> item(nullptr);
  ResultCode result = CreateItemWrapper(services_.services.get(), &item.held());
  if (zel::Failed(result)) return result;
  item.held()->Attach(child.held().Detach(), enumerable, nullptr);
  *out = std::exchange(item.held(), nullptr);
  return zel::result::kNoError;
}

ResultCode ZEL_CALL CorvidItemEnumWrapper::Reserved5() noexcept {
  return zel::result::kNotImplemented;
}

}  // namespace hdcorvid
