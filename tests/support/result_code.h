// Result codes written as the unsigned hexadecimal values they are known by.
#pragma once

#include <stdint.h>

#include "zel/rtl/error_handling/result_codes.h"

namespace testsupport {

inline zel::ResultCode Code(uint32_t value) {
  return static_cast<zel::ResultCode>(value);
}

}  // namespace testsupport
