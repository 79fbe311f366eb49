// The runtime-check reports the host's handler (hdcorvid/runtime_check_report.h) continued:
// how many, and whether each came from inside hdcorvid.dll.
#pragma once

#include <stdint.h>

#include "checks.h"

namespace reports {

// Installs the SDK's handler with a callback that records each report. False when it was
// not installed.
bool Install();
void Remove();

// The reports recorded up to now.
struct Mark {
  uint32_t seen;
  uint32_t outsideTheModule;  // whose address lay outside hdcorvid.dll's image
};
Mark Now();

// Exactly expected reports since the mark, each raised from inside hdcorvid.dll, and as many
// counted by the SDK's handler itself.
void CheckSince(Checks& checks, const char* what, const Mark& since, uint32_t expected);

}  // namespace reports
