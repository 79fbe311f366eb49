// Reference counting shared by the sim's host objects and the workbench's stand-ins. The test
// owns each sim object as a plain member: the count starts at 1 (the owner's) and a Release
// below it is a fault.
#pragma once

#include <stdint.h>

#include <atomic>
#include <string>
#include <vector>

#include "sim/error_log.h"
#include "zel/interfaces.h"
#include "zel/rtl/error_handling/result_codes.h"

namespace sim {

// The three IObject operations of an object written by hand, shared by every such object of
// the simulation and of the workbench's stand-ins. Derived decides how its count changes
// (TakeReference for AddRef, DropReference for Release) and which ids QueryInterface answers
// (Answer: 0 to give the object as Interface with one more reference, taken through AddRef;
// a failure to give null); a null out pointer is an invalid argument (NullOutPointer may note
// it). Derived hides the defaults of Answer and NullOutPointer as it needs, and befriends this
// class when its hooks are private.
template <class Interface, class Derived>
class CountedStandIn : public Interface {
 public:
  uint32_t ZEL_CALL AddRef() override { return Self().TakeReference(); }
  uint32_t ZEL_CALL Release() override { return Self().DropReference(); }
  zel::ResultCode ZEL_CALL QueryInterface(zel::InterfaceId iid, void** out) override {
    if (out == nullptr) return Self().NullOutPointer();
    const zel::ResultCode answer = Self().Answer(iid);
    if (zel::Failed(answer)) {
      *out = nullptr;
      return answer;
    }
    this->AddRef();
    *out = static_cast<Interface*>(this);
    return answer;
  }

 protected:
  CountedStandIn() = default;
  ~CountedStandIn() = default;

  // Interface 0 alone.
  zel::ResultCode Answer(zel::InterfaceId iid) const {
    return iid == zel::iid::kObject ? zel::result::kNoError : zel::result::kInterfaceNotSupported;
  }
  zel::ResultCode NullOutPointer() { return zel::result::kInvalidArgument; }

 private:
  Derived& Self() { return static_cast<Derived&>(*this); }
};

// An object of the simulation that the test owns as a plain member: QueryInterface serves 0
// and ownIid.
template <class Interface, zel::InterfaceId ownIid>
class Counted : public CountedStandIn<Interface, Counted<Interface, ownIid>> {
 public:
  Counted() = default;
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;

  // The current count; 1 when only the owner holds the object.
  int32_t References() const { return references_.load(); }
  std::vector<std::string> Errors() const { return errors_.Entries(); }

 protected:
  ~Counted() = default;
  void RecordError(std::string error) { errors_.Add(std::move(error)); }

 private:
  friend CountedStandIn<Interface, Counted>;

  uint32_t TakeReference() { return static_cast<uint32_t>(++references_); }
  uint32_t DropReference() {
    int32_t current = references_.load();
    do {
      if (current <= 1) {
        RecordError("Release below the owner's reference");
        return static_cast<uint32_t>(current);
      }
    } while (!references_.compare_exchange_weak(current, current - 1));
    return static_cast<uint32_t>(current - 1);
  }
  zel::ResultCode Answer(zel::InterfaceId iid) const {
    return iid == zel::iid::kObject || iid == ownIid ? zel::result::kNoError
                                                     : zel::result::kInterfaceNotSupported;
  }
  zel::ResultCode NullOutPointer() {
    RecordError("QueryInterface with a null out pointer");
    return zel::result::kInvalidArgument;
  }

  std::atomic<int32_t> references_{1};
  ErrorLog errors_;
};

}  // namespace sim
