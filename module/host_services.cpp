/*
 * Gathers the allocator, the tracer and the host itself into one set of counted references, making
 * both lookups that may throw before the host is shared.
 */
#include "module/host_services.h"

#include "zel/rtl/error_handling/objclient.h"
#include "zel/runtime_check.h"

namespace hdcorvid {

HostServiceSet AcquireServiceSet(zel::IHostServices* services) {
  ZEL_CHECK(services != nullptr);
  HostServiceSet set;
  set.allocator = zel::GetServiceOrThrow<zel::IAllocator>(services, zel::iid::kAllocator);
  set.tracer = zel::GetServiceOrThrow<zel::ITracer>(services, zel::iid::kTracer);
  set.services = zel::RefPtr<zel::IHostServices>::Share(services);
  return set;
}

}  // namespace hdcorvid
