// The name of each check as the workbench's summary lists what it found.
#pragma once

#include "workbench/traced_view.h"

namespace workbench {

const char* CheckName(Check check);

}  // namespace workbench
