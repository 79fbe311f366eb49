// The plug-in as the host holds it: reference counting, interface lookup, and the
// creation and teardown through the host's allocator.
#pragma once

#include "bridge/hdcorvid_plugin.h"

namespace hdcorvid {

// Runs the whole creation sequence for the factory's CreateInstance. Never throws.
zel::ResultCode CreatePlugin(zel::IHostServices* hostServices, zel::InterfaceId iid,
                             void** out) noexcept;

}  // namespace hdcorvid
