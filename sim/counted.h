// Reference counting shared by the sim's host objects. The test owns each object as a
// plain member: the count starts at 1 (the owner's) and a Release below it is a fault.
#pragma once

#include <stdint.h>

#include <atomic>
#include <string>
#include <vector>

#include "sim/error_log.h"
#include "zel/interfaces.h"
#include "zel/rtl/error_handling/result_codes.h"

namespace sim {

// Implements the three IObject operations of Interface; QueryInterface serves 0 and ownIid.
template <class Interface, zel::InterfaceId ownIid>
class Counted : public Interface {
 public:
  Counted() = default;
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;

  uint32_t ZEL_CALL AddRef() override { return static_cast<uint32_t>(++references_); }

  uint32_t ZEL_CALL Release() override {
    int32_t current = references_.load();
    do {
      if (current <= 1) {
        RecordError("Release below the owner's reference");
        return static_cast<uint32_t>(current);
      }
    } while (!references_.compare_exchange_weak(current, current - 1));
    return static_cast<uint32_t>(current - 1);
  }

  zel::ResultCode ZEL_CALL QueryInterface(zel::InterfaceId iid, void** out) override {
    if (out == nullptr) {
      RecordError("QueryInterface with a null out pointer");
      return zel::result::kInvalidArgument;
    }
    if (iid != zel::iid::kObject && iid != ownIid) {
      *out = nullptr;
      return zel::result::kInterfaceNotSupported;
    }
    AddRef();
    *out = static_cast<Interface*>(this);
    return zel::result::kNoError;
  }

  // The current count; 1 when only the owner holds the object.
  int32_t References() const { return references_.load(); }
  std::vector<std::string> Errors() const { return errors_.Entries(); }

 protected:
  ~Counted() = default;
  void RecordError(std::string error) { errors_.Add(std::move(error)); }

 private:
  std::atomic<int32_t> references_{1};
  ErrorLog errors_;
};

}  // namespace sim
