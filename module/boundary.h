// Where a caller from outside the module comes in (the host, Corvid, a subscriber), no
// exception may go back out: the one way to write that boundary, and the mappings in use.
#pragma once

#include "module/exception_to_result.h"
#include "zel/interfaces.h"
#include "zel/rtl/error_handling/result_codes.h"

namespace hdcorvid {

// Runs call, which returns a result; an exception leaving it becomes mapping()'s result.
// mapping runs inside the handler, with the exception current, and must not throw.
template <class Call, class Mapping>
zel::ResultCode AtBoundary(Call&& call, Mapping&& mapping) noexcept {
  try {
    return call();
  } catch (...) {
    return mapping();
  }
}

// Each exception by the module's mapping table.
struct MappedResult {
  zel::ResultCode operator()() const noexcept { return CurrentExceptionToResult(); }
};

// Every exception is 0x8000004B, untraced (Subscribe, Unsubscribe).
struct UnspecifiedError {
  zel::ResultCode operator()() const noexcept { return zel::result::kUnspecifiedError; }
};

// By the mapping table, traced for the host as a failed construction.
struct ConstructionFailure {
  zel::IHostServices* services;
  zel::ResultCode operator()() const noexcept { return ConstructionExceptionToResult(services); }
};

}  // namespace hdcorvid
