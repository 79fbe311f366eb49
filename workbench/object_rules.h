// The object rules a module subscriber must keep, checked once before its first subscription:
// QueryInterface of 0 gives the subscriber itself with one more reference, an unknown id a
// failure and null, the count unchanged. (IMessageSubscriber has no interface id of its own to
// ask for.) Exactly what a call took goes back, so a broken count is not made worse.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "hdcorvid/plugin.h"
#include "workbench/traced_view.h"

namespace workbench {

// created: the subscriber's count before the checks. Each broken rule is a finding.
void CheckObjectRules(TraceBook& book, size_t index, hdcorvid::IMessageSubscriber* user,
                      uint32_t created);

}  // namespace workbench
