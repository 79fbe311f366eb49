// The results a module subscriber set for the deliveries of one message, compared: with
// several threads or rounds each delivery of the same message must give the same result,
// unless the subscriber's block declares may-vary. A result that depends on a static counter,
// a cache without a lock or the time differs here without any crash.
#pragma once

#include <string>
#include <vector>

#include "scenario/scenario.h"
#include "workbench/traced_view.h"

namespace workbench {

// One finding per subscriber whose calls among calls (the deliveries of one message, words
// naming them) set different results, each seen with its count of calls ("1 (3 calls), none
// (1 call)"); calls left by an exception are not counted (their fault has a line of its own).
// definitions are by the run's subscriber index.
std::vector<Finding> CompareResults(const std::vector<const CallRecord*>& calls,
                                    const std::vector<const scenarios::SubscriberDef*>& definitions,
                                    const std::string& words);

}  // namespace workbench
