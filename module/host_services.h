// The host services every object of the module holds for its lifetime.
#pragma once

#include "zel/interfaces.h"
#include "zel/ref_ptr.h"

namespace hdcorvid {

// Filled allocator, tracer, services; destruction releases them in reverse order.
struct HostServiceSet {
  zel::RefPtr<zel::IAllocator> allocator;
  zel::RefPtr<zel::ITracer> tracer;
  zel::RefPtr<zel::IHostServices> services;

  // Releases what is left in reverse order; resumable, each taken out before its Release.
  void Reset() noexcept {
    services.Reset();
    tracer.Reset();
    allocator.Reset();
  }
};

// Looks up the allocator and the tracer and adds a reference to services. Throws
// GetInterfaceException for a failed lookup; what was taken is released in reverse.
HostServiceSet AcquireServiceSet(zel::IHostServices* services);

}  // namespace hdcorvid
