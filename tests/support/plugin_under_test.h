// Unit tests' plug-in: created through the module's class factory against a simulated host,
// as the host creates it. Header only: it needs the module's code linked in.
#pragma once

#include <gtest/gtest.h>

#include "hdcorvid/plugin.h"
#include "module/factory.h"
#include "sim/host.h"
#include "zel/rtl/error_handling/result_codes.h"

namespace testsupport {

// The new plug-in's IMessageSubscription with its one reference, or null (with a failure).
inline hdcorvid::IMessageSubscription* CreatePlugin(sim::Host& host) {
  zel::IObject* factoryObject = nullptr;
  EXPECT_EQ(hdcorvid::GetObjectFactory(&host.services, hdcorvid::kPluginClassId, &factoryObject),
            zel::result::kNoError);
  if (factoryObject == nullptr) return nullptr;
  auto* factory = static_cast<zel::IObjectFactory*>(factoryObject);
  void* out = nullptr;
  EXPECT_EQ(factory->CreateInstance(&host.services, hdcorvid::iid::kMessageSubscription, &out),
            zel::result::kNoError);
  factory->Release();
  return static_cast<hdcorvid::IMessageSubscription*>(out);
}

}  // namespace testsupport
