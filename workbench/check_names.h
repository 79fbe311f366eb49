// The name of each check as the workbench's summary lists what it found.
#pragma once

#include <vector>

#include "workbench/traced_view.h"

namespace workbench {

const char* CheckName(Check check);
// Every check's name, in the order the summary lists them.
std::vector<const char*> CheckNames();

}  // namespace workbench
