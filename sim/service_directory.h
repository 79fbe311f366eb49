// The host's service directory, its Corvid root provider and a stub IO adapter.
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/corvid_framework.h"
#include "sim/counted.h"

namespace sim {

// Hands out the services registered with SetService, each with one AddRef.
class HostServices final : public Counted<zel::IHostServices, zel::iid::kObject> {
 public:
  // Unknown iid: *out null, 0x80000001. A non-zero reserved or a non-empty *out is an error.
  zel::ResultCode ZEL_CALL GetService(zel::InterfaceId iid, uint32_t reserved,
                                      zel::IObject** out) override;

  // Registers service for iid without taking a reference (the test owns it); null removes it.
  void SetService(zel::InterfaceId iid, zel::IObject* service);
  // Lookups of iid write null and return result (even a non-negative one): every later one
  // when nth is 0, else only the nth lookup of iid from now (1 = the next).
  void FailLookup(zel::InterfaceId iid, zel::ResultCode result, uint64_t nth = 0);
  void ClearLookupFailure(zel::InterfaceId iid);
  // The iids looked up, in call order.
  std::vector<zel::InterfaceId> Lookups() const;

 private:
  mutable std::mutex mutex_;
  std::map<zel::InterfaceId, zel::IObject*> services_;
  struct Failure {
    zel::ResultCode result;
    uint64_t countdown;  // 0: every lookup fails
  };
  bool TakeFailure(zel::InterfaceId iid, zel::ResultCode* result);

  std::map<zel::InterfaceId, Failure> failures_;
  std::vector<zel::InterfaceId> lookups_;
};

// Hands out the root of one Corvid sim.
class RootProvider final : public Counted<zel::ICorvidRootProvider, zel::iid::kCorvidRootProvider> {
 public:
  explicit RootProvider(Corvid& corvid) : corvid_(corvid) {}

  // Writes the root and returns 0; a non-empty *out on entry is an error.
  zel::ResultCode ZEL_CALL GetRoot(corvid::CorvidObject** out) override;

  // Every later GetRoot writes null and returns result.
  void FailGetRoot(zel::ResultCode result);
  void ClearGetRootFailure();
  uint64_t GetRootCalls() const;

 private:
  Corvid& corvid_;
  mutable std::mutex mutex_;
  std::optional<zel::ResultCode> failure_;
  uint64_t getRootCalls_ = 0;
};

// The host's IO adapter. WrapIo hands out a counted zel IO object (interface 0 only) for a
// Corvid IO object of one Corvid sim. One made for an IO object just created (preset
// false) owns it and disposes of it at its last Release; a preset one borrows it.
class IoAdapter final : public Counted<zel::ICorvidIoAdapter, zel::iid::kCorvidIoAdapter> {
 public:
  static constexpr uint32_t kSelector = 10;

  explicit IoAdapter(Corvid& corvid);
  ~IoAdapter();

  // The module never calls it: recorded as an error.
  zel::ResultCode ZEL_CALL ReservedOperation() override;
  // A selector other than kSelector, a null io, a null or non-empty out is an error.
  zel::ResultCode ZEL_CALL WrapIo(uint32_t selector, corvid::CorvidObject* io, bool preset,
                                  zel::IObject** out) override;

  // The nth WrapIo from now (1 = the next) writes null and returns result.
  void FailWrapIo(zel::ResultCode result, uint64_t nth = 1);
  // Each call as "WrapIo(<selector>, <Corvid name of io>, preset|created)".
  std::vector<std::string> Calls() const;
  // IO objects handed out and not yet released.
  int64_t LiveIoObjects() const;
  // The Corvid IO object behind a zel IO object of this adapter; null for any other.
  corvid::CorvidObject* CorvidIoOf(const zel::IObject* io) const;

 private:
  class IoObject;
  friend class IoObject;

  void Released(IoObject* io);

  Corvid& corvid_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<IoObject>> made_;  // kept to the end: a late call is an error
  std::vector<std::string> calls_;
  int64_t live_ = 0;
  uint64_t failCountdown_ = 0;
  zel::ResultCode failResult_ = 0;
};

}  // namespace sim
