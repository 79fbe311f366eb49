#include "module/host_services.h"

#include <utility>

#include "zel/rtl/error_handling/objclient.h"
#include "zel/runtime_check.h"
#include "zel/system/structured_unwind.h"

namespace hdcorvid {

HostServiceSet AcquireServiceSet(zel::IHostServices* services) {
  ZEL_CHECK(services != nullptr);
  zel::Guard<HostServiceSet, zel::ResetIt> set(std::in_place);
  set.held().allocator = zel::GetServiceOrThrow<zel::IAllocator>(services, zel::iid::kAllocator);
  set.held().tracer = zel::GetServiceOrThrow<zel::ITracer>(services, zel::iid::kTracer);
  set.held().services = zel::RefPtr<zel::IHostServices>::Share(services);
  return std::move(set.held());
}

}  // namespace hdcorvid
