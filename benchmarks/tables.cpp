/*
 * Keeps the comparisons, cost curves and allocation checks that benchmark files register, then
 * measures the selected ones and prints each as a Markdown table on standard output. Comparisons
 * and curves are also entered as ordinary driver cases, so their subjects can be measured without
 * the tables too. RunTables parses the options and calls one runner per table; a runner makes its
 * own subjects, and all but the allocation checks gather one figure per round and reduce the
 * rounds to a median. Messages go to stderr and end up in the exit status: 2 for a bad argument, 1
 * for a failed set-up.
 */
#include "benchmarks/tables.h"
#include "benchmarks/command_line.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <set>
#include <sstream>
#include <thread>

#include "benchmarks/allocation_count.h"
#include "benchmarks/timing.h"

namespace bench {
namespace {

struct Registry {
  std::vector<Comparison> comparisons;
  std::vector<Curve> curves;
  std::vector<AllocationCheck> allocations;
};

// A function-local static is built on the first call, so a namespace-scope initialiser in another
// source file can register whatever order the files are initialised in.
Registry& Registered() {
  static Registry registry;
  return registry;
}

struct Options {
  std::set<std::string> selected;  // empty: everything but the comparisons named "sweep..."
  int rounds = 5;
  double minSeconds = 0.2;
  std::vector<int> threadCounts;  // empty: each comparison's own
};

// Stops at the first argument it does not take. A value that fails its check falls through to the
// last branch, so --rounds=0 is reported as unrecognized and rounds stays at least 1, which the
// medians and ranges below rely on.
bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const char* value = nullptr;
    if (strcmp(argv[i], "--tables") == 0) continue;
    if (bench::TakeFlagValue(argv[i], "--tables", &value)) {
      std::stringstream keys(value);
      std::string key;
      while (std::getline(keys, key, ',')) {
        // "all" adds no key: --tables=all leaves the set empty and means the same as a bare
        // --tables, with the sweeps still left out.
        if (!key.empty() && key != "all") options->selected.insert(key);
      }
    } else if (bench::TakeFlagValue(argv[i], "--threads", &value)) {
      std::stringstream counts(value);
      std::string count;
      while (std::getline(counts, count, ',')) {
        // atoi gives 0 for text that is no number, so such pieces are dropped: "1,x,4" leaves 1
        // and 4. If nothing is left, each comparison keeps its own counts.
        if (atoi(count.c_str()) > 0) options->threadCounts.push_back(atoi(count.c_str()));
      }
    } else if (bench::TakeFlagValue(argv[i], "--rounds", &value) && atoi(value) > 0) {
      options->rounds = atoi(value);
    } else if (bench::TakeFlagValue(argv[i], "--benchmark_min_time", &value) && atof(value) > 0) {
      options->minSeconds = atof(value);
    } else {
      fprintf(stderr, "unrecognized argument: %s\n", argv[i]);
      return false;
    }
  }
  return true;
}

// A table runs when its own key or its group is named; the group "comparisons" therefore takes in
// the sweeps as well. A key shorter than five characters, such as "cap", simply compares unequal
// to "sweep".
bool Selected(const Options& options, const std::string& key, const std::string& group) {
  if (options.selected.empty()) return key.compare(0, 5, "sweep") != 0;
  return options.selected.count(key) != 0 || options.selected.count(group) != 0;
}

std::string Fixed(double value, int decimals) {
  char text[64];
  snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Three significant digits or more, so that small and large figures both read.
std::string Figure3(double value) {
  // The limits are tested before rounding: 123.4 gives 123, 12.34 gives 12.3, 1.234 gives 1.23,
  // and 99.96 still takes the second branch and gives 100.0.
  if (value >= 100) return Fixed(value, 0);
  if (value >= 10) return Fixed(value, 1);
  if (value >= 1) return Fixed(value, 2);
  return Fixed(value, 3);
}

std::string Ratio(const std::vector<double>& ratios) {
  auto range = std::minmax_element(ratios.begin(), ratios.end());
  return Fixed(Median(ratios), 2) + " (" + Fixed(*range.first, 2) + "–" + Fixed(*range.second, 2) +
         ")";
}

void PrintRow(const std::vector<std::string>& cells) {
  std::string line = "|";
  for (const std::string& cell : cells) line += " " + cell + " |";
  printf("%s\n", line.c_str());
}

void PrintHeading(const std::vector<std::string>& headings) {
  PrintRow(headings);
  std::string line = "|";
  // Left-aligns the first column, which holds the row's name, and right-aligns the figures.
  for (size_t i = 0; i < headings.size(); ++i) line += i == 0 ? "---|" : "---:|";
  printf("%s\n", line.c_str());
}

// ---- Comparisons.

bool RunComparison(Comparison comparison, const Options& options) {
  // The comparison was passed by value, so the override from --threads changes this copy and not
  // the registered one.
  if (!options.threadCounts.empty()) comparison.threadCounts = options.threadCounts;
  std::vector<std::unique_ptr<Subject>> subjects;
  for (const Member& member : comparison.members) {
    try {
      // Every subject is made before anything is timed. One failure gives up the whole comparison
      // before any of its table is printed, since the ratios need both sides.
      subjects.push_back(member.make());
    } catch (const std::exception& failure) {
      fprintf(stderr, "%s/%s: set-up failed: %s\n", comparison.key.c_str(), member.label.c_str(),
              failure.what());
      return false;
    }
  }
  const size_t memberCount = comparison.members.size();
  const size_t threadCounts = comparison.threadCounts.size();
  // figures[thread count][member][round]
  std::vector<std::vector<std::vector<double>>> figures(
      threadCounts, std::vector<std::vector<double>>(memberCount));
  // Rounds are the outermost loop and members the innermost, so that the two sides of a ratio are
  // measured close together and a slow spell of the machine tends to hit both.
  for (int round = 0; round < options.rounds; ++round) {
    for (size_t t = 0; t < threadCounts; ++t) {
      const int threads = comparison.threadCounts[t];
      for (size_t k = 0; k < memberCount; ++k) {
        // The starting member moves on by one each round: with three members, round 0 runs 0, 1, 2
        // and round 1 runs 1, 2, 0. Each member still gets exactly one figure per round and thread
        // count, which keeps the last index of figures equal to the round.
        const size_t m = (k + static_cast<size_t>(round)) % memberCount;
        Timing timing = TimeOnThreads(*subjects[m], threads, options.minSeconds);
        figures[t][m].push_back(FigureOf(Figure::kOperationsPerSecond, threads, timing) / 1e6);
      }
    }
  }
  std::vector<size_t> measured, baselines;
  for (size_t m = 0; m < memberCount; ++m) {
    (comparison.members[m].baseline ? baselines : measured).push_back(m);
  }
  // Divides round by round and only then takes the median, which is not the ratio of the medians:
  // 10, 20, 30 over 10, 5, 20 gives 1, 4, 1.5 and so 1.50, where the medians 20 and 10 would give
  // 2.
  auto ratios = [&](size_t t, size_t m, size_t b) {
    std::vector<double> perRound;
    for (int round = 0; round < options.rounds; ++round) {
      perRound.push_back(figures[t][m][round] / figures[t][b][round]);
    }
    return Ratio(perRound);
  };

  printf("### %s\n\n", comparison.title.c_str());
  printf("Millions of %s per second over all threads, median of %d interleaved rounds",
         comparison.unit.c_str(), options.rounds);
  printf(
      "; × columns: the figure over the baseline's in the same round, median "
      "(lowest–highest).\n\n");
  std::vector<std::string> headings = {"threads"};
  for (const Member& member : comparison.members) headings.push_back(member.label);
  // With a single measured member the ratios fit as extra columns of the main table. With several,
  // as in a sweep, each baseline gets a ratio table of its own further down.
  const bool oneTable = measured.size() == 1;
  if (oneTable) {
    for (size_t b : baselines) headings.push_back("× " + comparison.members[b].label);
  }
  PrintHeading(headings);
  for (size_t t = 0; t < threadCounts; ++t) {
    std::vector<std::string> cells = {std::to_string(comparison.threadCounts[t])};
    for (size_t m = 0; m < memberCount; ++m) cells.push_back(Figure3(Median(figures[t][m])));
    if (oneTable) {
      for (size_t b : baselines) cells.push_back(ratios(t, measured[0], b));
    }
    PrintRow(cells);
  }
  printf("\n");
  if (oneTable) return true;
  for (size_t b : baselines) {
    printf("Over %s in the same round:\n\n", comparison.members[b].label.c_str());
    std::vector<std::string> ratioHeadings = {"threads"};
    for (size_t m : measured) ratioHeadings.push_back(comparison.members[m].label);
    PrintHeading(ratioHeadings);
    for (size_t t = 0; t < threadCounts; ++t) {
      std::vector<std::string> cells = {std::to_string(comparison.threadCounts[t])};
      for (size_t m : measured) cells.push_back(ratios(t, m, b));
      PrintRow(cells);
    }
    printf("\n");
  }
  return true;
}

// ---- The cap: one cache line that two threads both need.

struct alignas(64) SharedLine {
  // The type's alignment also rounds its size up to 64 bytes, so no other object shares the
  // counter's line and adds traffic to it.
  std::atomic<uint32_t> value{0};
};

// Each thread in turn finds the line's value at its parity and increments it with a locked
// operation, as a critical section's entry does: one hand-over per increment.
double HandOversPerSecond(double seconds) {
  static SharedLine line;
  // The line is static and keeps its value between calls.
  line.value.store(0);
  std::atomic<bool> stop{false};
  auto player = [&](uint32_t parity) {
    while (!stop.load(std::memory_order_relaxed)) {
      uint32_t value = line.value.load(std::memory_order_acquire);
      // Only the thread whose parity matches may add, so the two alternate: the first turns 0 into
      // 1, the second 1 into 2. The other one merely reads until its turn comes.
      if (value % 2 == parity) line.value.fetch_add(1, std::memory_order_acq_rel);
    }
  };
  std::thread first(player, 0u), second(player, 1u);
  const auto start = std::chrono::steady_clock::now();
  // Both samples are taken while the threads play, which keeps their start and their joining out
  // of the figure.
  const uint32_t before = line.value.load();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const uint32_t after = line.value.load();
  const auto end = std::chrono::steady_clock::now();
  stop.store(true);
  first.join();
  second.join();
  // The unsigned difference stays right over one wrap of the counter: 4294967290 before and 10
  // after give 16. The turns survive the wrap too, as 2^32 is even.
  return static_cast<double>(after - before) / std::chrono::duration<double>(end - start).count();
}

// threads threads incrementing the line with locked operations as fast as they can.
double IncrementsPerSecond(int threads, double seconds) {
  static SharedLine line;
  std::atomic<bool> stop{false};
  std::vector<uint64_t> done(static_cast<size_t>(threads), 0);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      uint64_t count = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        // Checks the stop flag once per 64 increments, so that reading it weighs little in the
        // figure.
        for (int i = 0; i < 64; ++i) line.value.fetch_add(1, std::memory_order_acq_rel);
        count += 64;
      }
      // Stored once at the end: neighbouring elements may share a cache line, and writing them in
      // the loop would add contention that is not being measured. The joins make the values
      // visible to the sum.
      done[static_cast<size_t>(t)] = count;
    });
  }
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop.store(true);
  for (std::thread& worker : workers) worker.join();
  // Read after the joins, so the time covers the batches that workers finish after the stop flag
  // is set.
  const auto end = std::chrono::steady_clock::now();
  uint64_t total = 0;
  for (uint64_t count : done) total += count;
  return static_cast<double>(total) / std::chrono::duration<double>(end - start).count();
}

void RunCap(const Options& options) {
  std::vector<double> local, handOvers, contended;
  for (int round = 0; round < options.rounds; ++round) {
    // The three measures take turns within each round instead of running all rounds of one first.
    local.push_back(IncrementsPerSecond(1, options.minSeconds) / 1e6);
    handOvers.push_back(HandOversPerSecond(options.minSeconds) / 1e6);
    contended.push_back(IncrementsPerSecond(2, options.minSeconds) / 1e6);
  }
  const double turns = Median(handOvers);
  const double free = Median(contended);
  printf("### The design's cap: one cache line that two threads both need\n\n");
  printf(
      "Millions per second, median of %d rounds. Each shared enter and each leave of the lock "
      "is one critical section on the lock's line: two locked operations (enter and leave of "
      "the critical section) each, four per delivery, where a shared SRWLOCK takes two. "
      "Once two threads deliver at once the line moves between them, whatever the thread "
      "count.\n\n",
      options.rounds);
  PrintHeading({"measure", "M/s", "deliveries/s it allows (M)"});
  // At four locked operations per delivery, 200 M increments allow 50 M deliveries.
  PrintRow({"locked increments, one thread (the line stays in its cache)", Figure3(Median(local)),
            Figure3(Median(local) / 4) + " at four each"});
  // Here a delivery costs two hand-overs, one for its enter and one for its leave, so 20 M
  // hand-overs allow 10 M deliveries.
  PrintRow({"ping-pong: two threads taking strict turns, one hand-over per increment",
            Figure3(turns), Figure3(turns / 2) + " if each enter and each leave waits for one"});
  PrintRow({"two threads incrementing freely", Figure3(free),
            Figure3(free / 4) + " at four each (" + Figure3(free / 2) + " at an SRWLOCK's two)"});
  printf("\n");
}

// ---- Allocations.

constexpr int64_t kCountedOperations = 10000;

// A check that cannot be set up is skipped and makes the result false; the others still get their
// rows.
bool RunAllocations() {
  printf("### Blocks allocated per operation\n\n");
  printf(
      "Counted over %lld operations on one thread after a warm-up: the module's process-heap "
      "blocks (on Windows every HeapAlloc through the program's import table), the host "
      "allocator's blocks and operator new.\n\n",
      static_cast<long long>(kCountedOperations));
  PrintHeading({"operation", "heap blocks", "host-allocator blocks", "operator new"});
  bool ok = true;
  for (const AllocationCheck& check : Registered().allocations) {
    std::unique_ptr<AllocationProbe> probe;
    try {
      probe = check.make();
    } catch (const std::exception& failure) {
      fprintf(stderr, "%s: set-up failed: %s\n", check.label.c_str(), failure.what());
      ok = false;
      continue;
    }
    // Blocks that only the first operations need are allocated here, outside the count.
    for (int i = 0; i < 100; ++i) probe->Operate();
    // The probe reports a running total, so the calls made by set-up and warm-up have to be
    // subtracted.
    const uint64_t hostBefore = probe->HostAllocatorCalls();
    BlockCounts taken{};
    bool countsHeap = false;
    {
      BlockCount count;
      for (int64_t i = 0; i < kCountedOperations; ++i) probe->Operate();
      // Read before the row's strings are built, as those may allocate themselves.
      taken = count.Taken();
      countsHeap = count.CountsHeap();
    }
    const uint64_t host = probe->HostAllocatorCalls() - hostBefore;
    auto perOperation = [](uint64_t blocks) {
      // A bare "0" means that not one block was seen. A single block in 10000 operations prints as
      // 0.0001, so four decimals lose nothing.
      return blocks == 0 ? std::string("0")
                         : Fixed(static_cast<double>(blocks) / kCountedOperations, 4);
    };
    PrintRow({check.label, countsHeap ? perOperation(taken.heap) : "not counted",
              perOperation(host), perOperation(taken.operatorNew)});
  }
  printf("\n");
  return ok;
}

// ---- Curves.

// The points run in rounds, as a comparison's members do, so that a busy moment of the machine
// falls on one round of every point rather than on every run of one.
bool RunCurve(const Curve& curve, const Options& options) {
  std::vector<std::unique_ptr<Subject>> subjects;
  for (const CurvePoint& point : curve.points) {
    try {
      subjects.push_back(point.make());
    } catch (const std::exception& failure) {
      fprintf(stderr, "%s:%lld: set-up failed: %s\n", curve.key.c_str(),
              static_cast<long long>(point.parameter), failure.what());
      return false;
    }
  }
  std::vector<std::vector<double>> figures(subjects.size());
  for (int round = 0; round < options.rounds; ++round) {
    for (size_t k = 0; k < subjects.size(); ++k) {
      // Rotates the starting point as RunComparison rotates its members.
      const size_t p = (k + static_cast<size_t>(round)) % subjects.size();
      Timing timing = TimeOnThreads(*subjects[p], 1, options.minSeconds);
      figures[p].push_back(FigureOf(Figure::kNanosecondsPerOperation, 1, timing));
    }
  }
  printf("### %s\n\n", curve.title.c_str());
  printf("Nanoseconds per operation on one thread, median of %d interleaved rounds.\n\n",
         options.rounds);
  PrintHeading({curve.parameter, "ns", "× previous"});
  double previous = 0;
  for (size_t p = 0; p < subjects.size(); ++p) {
    const double figure = Median(figures[p]);
    // The ratio shows how the cost grows from one point to the next: 120 ns after 80 ns prints
    // 1.50. The first row has no predecessor and stays blank; the test for 0 also avoids a
    // division by zero.
    PrintRow({std::to_string(curve.points[p].parameter), Figure3(figure),
              previous == 0 ? "" : Fixed(figure / previous, 2)});
    previous = figure;
  }
  printf("\n");
  return true;
}

}  // namespace

bool AddComparison(Comparison comparison) {
  for (const Member& member : comparison.members) {
    // Makes each member a throughput case named like "lock/SRWLOCK". This has to come before the
    // move below, which empties the comparison.
    AddThroughputCase(comparison.key + "/" + member.label, comparison.threadCounts, member.make);
  }
  Registered().comparisons.push_back(std::move(comparison));
  return true;
}

bool AddCurve(Curve curve) {
  for (const CurvePoint& point : curve.points) {
    // Each point becomes a latency case named from the curve's key, its parameter and the value,
    // again before the curve is moved away.
    AddLatencyCase(
        "curve/" + curve.key + "/" + curve.parameter + ":" + std::to_string(point.parameter),
        point.make);
  }
  Registered().curves.push_back(std::move(curve));
  return true;
}

bool AddAllocationCheck(AllocationCheck check) {
  // Unlike the other two kinds, a check gets no driver case and shows up only among the tables.
  Registered().allocations.push_back(std::move(check));
  return true;
}

bool WantsTables(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // The ninth character must end the argument or start a value, so "--tablesize" does not count.
    // Reading it is within bounds because the first eight have matched, which leaves at least the
    // terminating null.
    if (strncmp(argv[i], "--tables", 8) == 0 && (argv[i][8] == 0 || argv[i][8] == '=')) {
      return true;
    }
  }
  return false;
}

int RunTables(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) return 2;
  printf("Each figure from runs of %.2f s; %u hardware threads.\n\n", options.minSeconds,
         std::thread::hardware_concurrency());
  // Flushed here and between tables so that finished output appears at once even when redirected
  // to a file, where stdout is usually fully buffered.
  fflush(stdout);
  int status = 0;
  if (Selected(options, "cap", "cap")) RunCap(options);
  fflush(stdout);
  // The lock first, then deliveries, then the rest in registration order.
  std::vector<const Comparison*> comparisons;
  for (const char* key : {"lock", "delivery", "mixed"}) {
    for (const Comparison& comparison : Registered().comparisons) {
      // These point into the registry's vector, so nothing may be registered from here on: growth
      // could move the elements.
      if (comparison.key == key) comparisons.push_back(&comparison);
    }
  }
  for (const Comparison& comparison : Registered().comparisons) {
    // Compares addresses, not keys, so a comparison already taken above is not run twice.
    if (std::find(comparisons.begin(), comparisons.end(), &comparison) == comparisons.end()) {
      comparisons.push_back(&comparison);
    }
  }
  for (const Comparison* comparison : comparisons) {
    if (!Selected(options, comparison->key, "comparisons")) continue;
    // A failure is remembered in the status, and the remaining tables still run.
    if (!RunComparison(*comparison, options)) status = 1;
    fflush(stdout);
  }
  if (Selected(options, "allocations", "allocations") && !RunAllocations()) status = 1;
  fflush(stdout);
  for (const Curve& curve : Registered().curves) {
    if (!Selected(options, curve.key, "curves")) continue;
    if (!RunCurve(curve, options)) status = 1;
  }
  return status;
}

}  // namespace bench
