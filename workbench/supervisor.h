// The workbench's supervisor: it runs the deliveries of a scenario in a child process (this
// program again), learns from a shared page (workbench/child_marker.h) which round of
// deliveries the child is making and which subscribers' calls are running on which threads,
// and when the child dies or must be ended (a call past --timeout-ms) it reports the
// delivery, the subscriber and the cause in one PROBLEM line and starts a new child that goes
// on after that round.
//
// Every child makes the whole run's set-up and tear-down around the rounds it delivers: its
// own host, hdcorvid module and subscribers, so that the checks at the end of a run (counts
// after the last Release, blocks left, Variant custody, the rounds after which something
// first changed) hold for the deliveries that child made. A child that died makes none of
// them: what it found before it died is printed, what only its end would have shown is not.
#pragma once

#include <stdint.h>

#include <string>

#include "scenario/scenario.h"
#include "workbench/workbench.h"

namespace workbench {

// How a child process is to run: the page it shares with its supervisor, and the last round
// of deliveries an earlier child made (-1: none), which it leaves out.
struct ChildRole {
  std::string marker;
  int32_t resumeAfter = -1;
};

// The workbench in a child process: writes its progress and its end into the shared page.
int RunAsChild(const std::string& modulePath, const scenarios::Scenario& scenario,
               const std::string& source, const WorkbenchOptions& options, const ChildRole& role);

class RunRecord;

// Runs the workbench command line argv in child processes until its last delivery was made;
// prints the deaths, a summary and the result. Returns 0, 1 or 2 as the workbench does. With a
// record, what the children print reaches it line by line, and so do the deaths.
int Supervise(int argc, char** argv, const WorkbenchOptions& options, RunRecord* record);

// True for a round of deliveries that an earlier child made: this child leaves it out.
bool RoundMadeEarlier(int32_t round);
// Around each round a child makes: which round, and the words for it.
void BeginRound(int32_t round, const std::string& words);
void EndRound();
// The run is past its last delivery: a death after it is not worth a new child.
void DeliveriesOver();

}  // namespace workbench
