// The reference count of every counted object of the module: starts at 1, changes only
// by interlocked steps; a step on a count that is not above 0 is a failed runtime check.
#pragma once

#include <stdint.h>

#include "zel/runtime_check.h"
#include "zel/system/platform.h"

namespace hdcorvid {

class ReferenceCount {
 public:
  // Any thread. Returns the new count.
  uint32_t Increment() noexcept {
    int32_t count = zel::platform::AtomicIncrement(&count_);
    ZEL_CHECK(count > 1);  // the count before the step was above 0
    return static_cast<uint32_t>(count);
  }
  // Any thread. Returns the new count; at 0 the caller tears the object down.
  uint32_t Decrement() noexcept {
    int32_t count = zel::platform::AtomicDecrement(&count_);
    ZEL_CHECK(count >= 0);  // the count before the step was above 0
    return static_cast<uint32_t>(count);
  }
  // The tearing-down thread, once the count reached 0: takes one reference for the teardown
  // itself, so that references taken and given back by calls during it cannot reach 0 again.
  void HoldForTeardown() noexcept { zel::platform::AtomicIncrement(&count_); }

 private:
  int32_t volatile count_ = 1;
};

}  // namespace hdcorvid
