// --sweep with a subscriber module: the run without a failed call first, in which every call a
// module subscriber makes that a host can fail is numbered and listed (workbench/
// lent_failures.h); then one run for each, in which that call alone fails. Each run is a
// workbench run of its own, in child processes under a supervisor, with every check: a
// subscriber that crashes, leaks, or uses the failed call's output as if it had succeeded
// fails its run, which is then one more PROBLEM line naming the failed call. One that
// degrades gracefully (returns a failure, sets no result, frees what it took) passes.
#pragma once

#include <string>
#include <vector>

#include "workbench/workbench.h"

namespace workbench {

// The calls listed by the run without a failed call, each "Failable call N: WHAT, WHERE", in
// its output lines; the WHAT, WHERE of each in order.
std::vector<std::string> ListedFailableCalls(const std::vector<std::string>& lines);

// Runs the sweep for the command line argv (hostsim's or the workbench's, which holds --sweep);
// returns 0 when every run passed, 1 when one did not or the run without a failed call found a
// problem, 2 when that run could not be made.
int SweepLentCalls(int argc, char** argv, const WorkbenchOptions& options);

}  // namespace workbench
