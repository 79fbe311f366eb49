// Host service lookup for the module's objects.
#pragma once

#include "zel/interfaces.h"
#include "zel/ref_ptr.h"
#include "zel/rtl/error_handling/exceptions.h"
#include "zel/rtl/error_handling/result_codes.h"
#include "zel/runtime_check.h"

namespace zel {

// Asks the host for a service. On success *out holds a counted reference, never null; on a
// failure *out is not to be used. services must not be null (0x80000046 when it is). A
// lookup that reports success but yields null is a failed runtime check and 0x80000040.
inline ResultCode GetService(IHostServices* services, InterfaceId iid, IObject** out) noexcept {
  *out = nullptr;
  ZEL_CHECK(services != nullptr);
  if (services == nullptr) return result::kInvalidArgument;
  ResultCode found = services->GetService(iid, 0, out);
  if (Failed(found)) return found;
  ZEL_CHECK(*out != nullptr);
  return *out == nullptr ? result::kUnexpected : found;
}

// As GetService, typed; an empty reference when the lookup fails.
template <class T>
ResultCode GetService(IHostServices* services, InterfaceId iid, RefPtr<T>* out) noexcept {
  IObject* service = nullptr;
  ResultCode result = GetService(services, iid, &service);
  *out = Failed(result) ? RefPtr<T>() : RefPtr<T>::Adopt(static_cast<T*>(service));
  return result;
}

// As GetService; a failed lookup throws GetInterfaceException with the iid and the result.
template <class T>
RefPtr<T> GetServiceOrThrow(IHostServices* services, InterfaceId iid) {
  RefPtr<T> service;
  ResultCode result = GetService(services, iid, &service);
  if (Failed(result)) throw GetInterfaceException(iid, result);
  return service;
}

}  // namespace zel
