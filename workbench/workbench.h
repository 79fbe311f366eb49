// The workbench (hdcorvid-workbench --subscriber-module PATH --scenario FILE): a scenario run whose
// subscribers may come from a subscriber module of the user's own
// (include/hdcorvid/subscriber_module.h), each message delivered from several Corvid threads
// at once and several times over, every call of a module subscriber made through stand-ins
// that record what it did (workbench/traced_view.h), and its faults reported as PROBLEM lines
// (warnings as WARNING lines, problems under --strict).
#pragma once

#include <stdint.h>

#include <string>

#include "scenario/scenario.h"

namespace workbench {

struct WorkbenchOptions {
  std::string subscriberModule;  // empty: no subscriber module
  unsigned threads = 1;          // Corvid threads delivering each message at once
  unsigned repeat = 1;           // rounds of deliveries of each message
  bool strict = false;           // warnings are problems
  bool traceView = false;        // every stand-in call is printed
  unsigned timeoutMs = 2000;     // a ProcessMessage running longer ends its process
  unsigned slowMs = 100;         // a 99th percentile above it is a warning
  std::string dumpFolder;        // empty: the default folder of minidumps
  bool inProcess = false;        // no supervisor: every delivery in this process
  uint64_t seed = 0;             // what the run's choices are drawn from (workbench/run_seed.h)
  std::string junitFile;         // empty: no JUnit report
  unsigned reload = 0;           // cycles of load, run and free, each checked; 0: one, unchecked
  unsigned fuzzCount = 0;        // --fuzz N: generated deliveries (workbench/fuzz_run.h)
  unsigned fuzzSeconds = 0;      // --fuzz-seconds S: batches of them until S seconds passed
  std::string findingsFolder;    // empty: kDefaultFindingsFolder
  std::string failuresFile;      // where the messages whose deliveries failed are noted
  bool sweep = false;            // each failable lent call fails in a run of its own
  int64_t failCall = -1;         // in a sweep's run: 0 lists the failable calls, k fails the kth
  bool generatedDeliveries = false;  // the scenario's messages were generated: no read audit
  bool shake = true;  // with threads above 1: pauses drawn in the stand-ins (interleaving_shaker.h)
  std::string messagesFile;     // a recording whose deliveries replace the scenario's messages
  bool expectRecorded = false;  // each replayed delivery must give its recorded result
};

// Loads the module at modulePath and runs scenario, read from source, under options; prints
// the run and its summary. Returns the exit status: 0 when nothing was found, 1 after a
// PROBLEM line, 2 when the subscriber module cannot be used or cannot serve the scenario (the
// reason on standard error, "FILE:LINE: ..." for a subscriber it cannot make).
int RunWorkbench(const std::string& modulePath, const scenarios::Scenario& scenario,
                 const std::string& source, const WorkbenchOptions& options);

}  // namespace workbench
