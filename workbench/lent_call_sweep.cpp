#include "workbench/lent_call_sweep.h"

#include <stdio.h>

#include <memory>
#include <mutex>
#include <optional>

#include "scenario/report.h"
#include "workbench/child_process.h"
#include "workbench/command_line.h"

namespace workbench {
namespace {

const char kListed[] = "Failable call ";
const char kWentOn[] = "== The run goes on in a new process";
const char kStopped[] = "The run cannot go on";

struct RunOutcome {
  std::optional<unsigned long> exitCode;  // none: the run could not be started
  std::vector<std::string> lines;         // its output, when kept
};

// One run of the command line with --fail-call call, its output shared with this process's
// or, with keep, kept (and printed as it comes).
RunOutcome RunOnce(const std::vector<std::string>& base, uint64_t seed, long long call, bool keep) {
  std::vector<std::string> arguments = base;
  arguments.insert(arguments.end(),
                   {"--fail-call", std::to_string(call), "--seed", std::to_string(seed)});
  RunOutcome outcome;
  std::mutex mutex;
  std::function<void(const std::string&)> onOutput;
  if (keep) {
    onOutput = [&](const std::string& line) {
      std::lock_guard<std::mutex> hold(mutex);
      printf("%s\n", line.c_str());
      outcome.lines.push_back(line);
    };
  }
  fflush(stdout);
  std::string why;
  std::unique_ptr<ChildProcess> child = ChildProcess::Start(
      ThisProgram(), arguments,
      [](const std::string& line) { fprintf(stderr, "%s\n", line.c_str()); }, &why, onOutput);
  if (!child) {
    printf("PROBLEM: the sweep cannot start its run: %s\n", why.c_str());
    return outcome;
  }
  while (!outcome.exitCode) outcome.exitCode = child->Wait(1000);
  return outcome;
}

bool AnyProcessEnded(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    if (line.compare(0, sizeof kWentOn - 1, kWentOn) == 0) return true;
    if (line.compare(0, sizeof kStopped - 1, kStopped) == 0) return true;
  }
  return false;
}

// The arguments the runs are given: this command line's, but for a seed it named.
std::vector<std::string> BaseArguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--seed" && i + 1 < argc) {
      ++i;
      continue;
    }
    arguments.push_back(argv[i]);
  }
  return arguments;
}

// 1 after the reason when the run without a failed call leaves nothing to sweep against.
std::optional<int> Unsweepable(const RunOutcome& first) {
  if (!first.exitCode) return 1;
  if (*first.exitCode == 2) return 2;
  if (AnyProcessEnded(first.lines)) {
    puts(
        "The sweep stops: a process of the run without a failed call ended, so the calls after "
        "its fault cannot be numbered; fix the PROBLEM lines above first.");
    return 1;
  }
  if (*first.exitCode != 0) {
    puts(
        "The sweep stops: the run without a failed call found problems, which every run of the "
        "sweep would show again; fix the PROBLEM lines above first.");
    return 1;
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> ListedFailableCalls(const std::vector<std::string>& lines) {
  std::vector<std::string> calls;
  for (const std::string& line : lines) {
    if (line.compare(0, sizeof kListed - 1, kListed) != 0) continue;
    const size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    const std::string number = line.substr(sizeof kListed - 1, colon - (sizeof kListed - 1));
    if (number != std::to_string(calls.size() + 1)) continue;  // numbered in order, from 1
    calls.push_back(line.substr(colon + 2));
  }
  return calls;
}

int SweepLentCalls(int argc, char** argv, const WorkbenchOptions& options) {
  const std::vector<std::string> base = BaseArguments(argc, argv);
  printf("Seed: %llu\n", static_cast<unsigned long long>(options.seed));
  puts("== Sweep of the lent calls: the run without a failed call");
  const RunOutcome first = RunOnce(base, options.seed, 0, true);
  if (const std::optional<int> stop = Unsweepable(first)) return *stop;
  const std::vector<std::string> calls = ListedFailableCalls(first.lines);
  std::vector<size_t> mishandled;
  for (size_t k = 1; k <= calls.size(); ++k) {
    const std::string call = "call " + std::to_string(k) + " (" + calls[k - 1] + ")";
    printf("\n== Sweep run %u of %u: failing %s\n", static_cast<unsigned>(k),
           static_cast<unsigned>(calls.size()), call.c_str());
    const RunOutcome run = RunOnce(base, options.seed, static_cast<long long>(k), false);
    if (run.exitCode && *run.exitCode == 0) {
      printf("Sweep run %u: the failed %s was handled\n", static_cast<unsigned>(k), call.c_str());
    } else if (run.exitCode && *run.exitCode == 2) {
      printf(
          "Sweep run %u: with %s failed the subscriber module made no subscriber, which a "
          "host sees as a failed creation\n",
          static_cast<unsigned>(k), call.c_str());
    } else {
      mishandled.push_back(k);
      scenarios::Expect(false, "with " + call +
                                   " failed, the run found the problems above: a subscriber "
                                   "must handle every lent call that fails");
    }
  }
  std::string list;
  for (size_t k : mishandled) list += (list.empty() ? " " : ", ") + std::to_string(k);
  printf("\nSweep: %u failable call(s) failed in turn, %u mishandled%s%s\n",
         static_cast<unsigned>(calls.size()), static_cast<unsigned>(mishandled.size()),
         mishandled.empty() ? "" : ":", list.c_str());
  return mishandled.empty() ? 0 : 1;
}

}  // namespace workbench
