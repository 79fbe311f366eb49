// A --fuzz run: the reproducers kept in the findings folder replayed first, each alone; then the
// generated deliveries (workbench/generated_deliveries.h) in one workbench run over a text of
// their own, written to the folder's "generated" subfolder, whose lines the PROBLEM lines name;
// then, for each generated message whose delivery gave a PROBLEM line or ended its process, a
// reproducer: a scenario of that message alone, made minimal by dropping what the failure
// does not need, kept in the folder as finding-HASH.txt.
//
// Each of these runs is a workbench run of its own in a new process (this program again), with
// the options of the command line; the run over the generated text notes the messages that
// failed (--child-failures FILE): the workbench itself for a PROBLEM line during a message's
// deliveries, the supervisor for a delivery that ended its process.
#pragma once

#include <stddef.h>

#include <functional>
#include <string>
#include <vector>

#include "scenario/scenario.h"
#include "workbench/workbench.h"

namespace workbench {

// The folder a --fuzz run keeps its findings in when it is given none, in the current one.
constexpr const char* kDefaultFindingsFolder = "hdcorvid-findings";
// Generated deliveries made by --fuzz alone, and in each batch under --fuzz-seconds.
constexpr unsigned kFuzzBatch = 1000;

struct FuzzRequest {
  std::vector<std::string> arguments;  // the command line but for the program and the fuzz options
  std::string scenarioFile;
  scenarios::Scenario scenario;
  WorkbenchOptions options;
  unsigned count = 0;    // 0: batches until the time budget is spent
  unsigned seconds = 0;  // 0: no time budget
  std::string findings;
};

// Returns the exit status: 0 when no run found anything, 1 after a PROBLEM line in any, 2 when
// the findings folder cannot be used or the subscriber module cannot serve the scenario.
int RunFuzz(const FuzzRequest& request);

// Notes, in file, the index of a message whose deliveries failed; nothing when file is empty.
void NoteFailedMessage(const std::string& file, size_t message);

// What a reproducer keeps of scenario: the message alone, the structure types it needs, the
// subscribers and the resolve answers.
scenarios::Scenario ReproducerOf(const scenarios::Scenario& scenario, size_t message);

// Drops from the reproducer's message and scenario, one part after another, each part whose
// loss leaves stillFails true: the other subscribers, the resolve answers, the values, the
// properties, the children, the message object; at most trials calls of stillFails.
scenarios::Scenario Minimised(scenarios::Scenario reproducer,
                              const std::function<bool(const scenarios::Scenario&)>& stillFails,
                              unsigned trials);

}  // namespace workbench
