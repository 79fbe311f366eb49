#include "sim/service_directory.h"

#include <atomic>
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
  lookups_.push_back(iid);
  if (reserved != 0) RecordError("GetService(" + IidText(iid) + ") with a non-zero reserved");
  if (out == nullptr) {
    RecordError("GetService(" + IidText(iid) + ") with a null out pointer");
    return zel::result::kInvalidArgument;
  }
  if (*out != nullptr) RecordError("GetService(" + IidText(iid) + ") with a non-empty out");
  *out = nullptr;
  zel::ResultCode failure = 0;
  if (TakeFailure(iid, &failure)) return failure;
  auto found = services_.find(iid);
  if (found == services_.end()) return zel::result::kInterfaceNotSupported;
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
  ++getRootCalls_;
  if (out == nullptr) {
    RecordError("GetRoot with a null out pointer");
    return zel::result::kInvalidArgument;
  }
  if (*out != nullptr) RecordError("GetRoot with a non-empty out");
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

// A zel IO object: counted, starting with the one reference WrapIo hands out.
class IoAdapter::IoObject final : public CountedStandIn<zel::IObject, IoAdapter::IoObject> {
 public:
  IoObject(IoAdapter& adapter, corvid::CorvidObject* io, bool owned)
      : adapter_(adapter), io_(io), owned_(owned) {}

  corvid::CorvidObject* io() const { return io_; }

 private:
  friend CountedStandIn<zel::IObject, IoObject>;

  uint32_t TakeReference() {
    int32_t current = references_.load();
    do {
      if (current <= 0) {
        adapter_.RecordError("AddRef on a released IO object");
        return 0;
      }
    } while (!references_.compare_exchange_weak(current, current + 1));
    return static_cast<uint32_t>(current + 1);
  }

  uint32_t DropReference() {
    int32_t current = references_.load();
    do {
      if (current <= 0) {
        adapter_.RecordError("Release on a released IO object");
        return 0;
      }
    } while (!references_.compare_exchange_weak(current, current - 1));
    if (current == 1) {
      if (owned_) io_->systemTable->DisposeObject(corvid::SystemSelfOf(io_));
      adapter_.Released(this);
    }
    return static_cast<uint32_t>(current - 1);
  }

  IoAdapter& adapter_;
  corvid::CorvidObject* io_;
  bool owned_;
  std::atomic<int32_t> references_{1};
};

IoAdapter::IoAdapter(Corvid& corvid) : corvid_(corvid) {}

IoAdapter::~IoAdapter() = default;

zel::ResultCode ZEL_CALL IoAdapter::ReservedOperation() {
  RecordError("ReservedOperation called");
  return zel::result::kNotImplemented;
}

zel::ResultCode ZEL_CALL IoAdapter::WrapIo(uint32_t selector, corvid::CorvidObject* io, bool preset,
                                           zel::IObject** out) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back("WrapIo(" + std::to_string(selector) + ", " + corvid_.Name(io) + ", " +
                   (preset ? "preset" : "created") + ")");
  if (selector != kSelector) RecordError("WrapIo with selector " + std::to_string(selector));
  if (out == nullptr || io == nullptr) {
    RecordError("WrapIo with a null io or out pointer");
    return zel::result::kInvalidArgument;
  }
  if (*out != nullptr) RecordError("WrapIo with a non-empty out");
  *out = nullptr;
  if (failCountdown_ != 0 && --failCountdown_ == 0) return failResult_;
  made_.push_back(std::make_unique<IoObject>(*this, io, !preset));
  ++live_;
  *out = made_.back().get();
  return zel::result::kNoError;
}

void IoAdapter::Released(IoObject*) {
  std::lock_guard<std::mutex> lock(mutex_);
  --live_;
}

void IoAdapter::FailWrapIo(zel::ResultCode result, uint64_t nth) {
  std::lock_guard<std::mutex> lock(mutex_);
  failResult_ = result;
  failCountdown_ = nth;
}

std::vector<std::string> IoAdapter::Calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

int64_t IoAdapter::LiveIoObjects() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return live_;
}

corvid::CorvidObject* IoAdapter::CorvidIoOf(const zel::IObject* io) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& made : made_) {
    if (made.get() == io) return made->io();
  }
  return nullptr;
}

}  // namespace sim
