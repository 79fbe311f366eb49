// The class factory of the plug-in and the lookup behind zelGetObjectFactory.
#pragma once

#include "zel/interfaces.h"

namespace hdcorvid {

// Any thread. *out receives a factory with one reference for the plug-in's class id;
// any other class id gives null and 0x80000043. Never throws.
zel::ResultCode GetObjectFactory(zel::IHostServices* hostServices, uint32_t classId,
                                 zel::IObject** out) noexcept;

}  // namespace hdcorvid
