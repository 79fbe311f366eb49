// The module-wide Corvid root: written by each plug-in's initialisation, read by field
// access. Nothing clears it; the last initialised plug-in's root wins.
#pragma once

#include "corvid/corvid.h"

namespace hdcorvid {

void SetCorvidRootPointer(corvid::CorvidObject* root) noexcept;
corvid::CorvidObject* CorvidRootPointer() noexcept;

}  // namespace hdcorvid
