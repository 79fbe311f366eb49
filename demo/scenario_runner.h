// Runs a scenario against the loaded module: one simulated host and Corvid, one plug-in,
// the scenario's subscribers subscribed, its messages delivered in order, then everything
// unsubscribed and released. Mismatches with the scenario's expectations are problems.
#pragma once

#include <string>

#include "demo/scenario.h"
#include "sim/host.h"
#include "sim/module_library.h"

namespace demo {

// host is fresh; it is left as the run leaves it, for the caller to check.
void RunScenario(const sim::ModuleLibrary& module, const Scenario& scenario,
                 const std::string& title, sim::Host& host);

}  // namespace demo
