// Turns the exception in flight into a result code. Call only from inside a catch
// handler, with the caught exception still current. None of these throws.
#pragma once

#include <stdint.h>

#include "zel/interfaces.h"

namespace hdcorvid {

zel::ResultCode CurrentExceptionToResult() noexcept;

// Same result; one line "<prefix><text of the exception>" at level for each recognised
// exception. A null tracer or prefix is allowed.
zel::ResultCode CurrentExceptionToResultTraced(zel::ITracer* tracer, const char* prefix,
                                               int32_t level) noexcept;

// For object-construction paths: traced at level 300 with "Exception during object
// construction: " when the host has a tracer, untraced otherwise.
zel::ResultCode ConstructionExceptionToResult(zel::IHostServices* services) noexcept;

}  // namespace hdcorvid
