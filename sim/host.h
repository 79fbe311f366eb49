// One simulated host: allocator, tracer, Corvid, root provider and service directory,
// with the allocator, tracer and root provider registered under their iids.
#pragma once

#include <string>

#include "sim/allocator.h"
#include "sim/corvid_framework.h"
#include "sim/service_directory.h"
#include "sim/tracer.h"

namespace sim {

struct Host {
  Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // True when every object is back at 1 reference, no block, trace buffer or IO object is
  // outstanding and nothing recorded an error; otherwise why (if given) lists what is off.
  bool Balanced(std::string* why = nullptr) const;

  CountingAllocator allocator;
  RecordingTracer tracer;
  Corvid corvid;
  RootProvider rootProvider{corvid};
  HostServices services;
  IoAdapter ioAdapter{corvid};  // not registered: services.SetService when needed
};

}  // namespace sim
