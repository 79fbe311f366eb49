#include "sim/host_services.h"

#include <sstream>

namespace sim {
namespace {

std::string IidText(zel::InterfaceId iid) {
  std::ostringstream text;
  text << "0x" << std::hex << iid;
  return text.str();
}

}  // namespace

zel::ResultCode ZEL_CALL HostServices::GetService(zel::InterfaceId iid, uint32_t reserved,
                                                  zel::IObject** out) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Noted before the checks, so that refused and failing lookups show up in Lookups too.
  lookups_.push_back(iid);
  if (reserved != 0) RecordError("GetService(" + IidText(iid) + ") with a non-zero reserved");
  if (out == nullptr) {
    RecordError("GetService(" + IidText(iid) + ") with a null out pointer");
    return zel::result::kInvalidArgument;
  }
  if (*out != nullptr) RecordError("GetService(" + IidText(iid) + ") with a non-empty out");
  *out = nullptr;
  zel::ResultCode failure = 0;
  // An injected failure wins over a registered service. A call with a null out has returned by now
  // and does not use up the countdown.
  if (TakeFailure(iid, &failure)) return failure;
  auto found = services_.find(iid);
  if (found == services_.end()) return zel::result::kInterfaceNotSupported;
  // The reference added here belongs to the caller, who must release it.
  found->second->AddRef();
  *out = found->second;
  return zel::result::kNoError;
}

void HostServices::SetService(zel::InterfaceId iid, zel::IObject* service) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (service == nullptr) {
    services_.erase(iid);
  } else {
    services_[iid] = service;
  }
}

// Called with mutex_ held.
bool HostServices::TakeFailure(zel::InterfaceId iid, zel::ResultCode* result) {
  // With nth 2, the first lookup lowers the countdown to 1 and goes through; the second lowers it
  // to 0 and fails. The entry must then be erased, because a stored 0 means that every lookup
  // fails. The result is written even when this returns false, so callers use it only on true.
  auto found = failures_.find(iid);
  if (found == failures_.end()) return false;
  Failure& failure = found->second;
  *result = failure.result;
  if (failure.countdown == 0) return true;
  if (--failure.countdown != 0) return false;
  failures_.erase(found);
  return true;
}

void HostServices::FailLookup(zel::InterfaceId iid, zel::ResultCode result, uint64_t nth) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces a failure still pending for this iid, and its countdown starts afresh.
  failures_[iid] = Failure{result, nth};
}

void HostServices::ClearLookupFailure(zel::InterfaceId iid) {
  std::lock_guard<std::mutex> lock(mutex_);
  failures_.erase(iid);
}

std::vector<zel::InterfaceId> HostServices::Lookups() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lookups_;
}

zel::ResultCode ZEL_CALL RootProvider::GetRoot(corvid::CorvidObject** out) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counts refused calls as well, since it comes before the checks.
  ++getRootCalls_;
  if (out == nullptr) {
    RecordError("GetRoot with a null out pointer");
    return zel::result::kInvalidArgument;
  }
  if (*out != nullptr) RecordError("GetRoot with a non-empty out");
  // The optional tells "no failure set" apart from an injected result of 0.
  if (failure_) {
    *out = nullptr;
    return *failure_;
  }
  *out = corvid_.Root();
  return zel::result::kNoError;
}

void RootProvider::FailGetRoot(zel::ResultCode result) {
  std::lock_guard<std::mutex> lock(mutex_);
  failure_ = result;
}

void RootProvider::ClearGetRootFailure() {
  std::lock_guard<std::mutex> lock(mutex_);
  failure_.reset();
}

uint64_t RootProvider::GetRootCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return getRootCalls_;
}

zel::ResultCode ZEL_CALL IoAdapter::ReservedOperation() {
  RecordError("ReservedOperation called");
  return zel::result::kNotImplemented;
}

zel::ResultCode ZEL_CALL IoAdapter::WrapIo(uint32_t, corvid::CorvidObject*, bool,
                                           zel::IObject** out) {
  RecordError("WrapIo called");
  if (out != nullptr) *out = nullptr;
  return zel::result::kNotImplemented;
}

}  // namespace sim
