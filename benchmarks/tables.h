// The tables of hdcorvid_bench --tables, the same on every build: comparisons measured side
// by side in interleaved rounds, the cache-line hand-over that caps any lock of one shared
// line, the blocks a delivery allocates, and cost curves. Printed as Markdown.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "benchmarks/driver.h"

namespace bench {

struct Member {
  std::string label;
  bool baseline;  // the others' figures are divided by each baseline's
  MakeSubject make;
};

// Throughput of every member on each thread count. A round runs every member once on each
// thread count (in an order that rotates from round to round); figures and ratios are the
// medians over the rounds, each ratio taken within one round.
struct Comparison {
  std::string key;  // what --tables=KEY selects
  std::string title;
  std::string unit;  // what one operation is, plural: "deliveries"
  std::vector<int> threadCounts;
  std::vector<Member> members;
};

struct CurvePoint {
  int64_t parameter;
  MakeSubject make;
};

// Nanoseconds per operation (one thread) against a parameter, each point the median of the
// rounds' runs.
struct Curve {
  std::string key;
  std::string title;
  std::string parameter;  // the column heading of the parameter
  std::vector<CurvePoint> points;
};

// One operation whose heap and host-allocator blocks are counted (one thread).
class AllocationProbe {
 public:
  virtual ~AllocationProbe() = default;
  virtual void Operate() = 0;
  // The blocks the case's host allocator has handed out so far.
  virtual uint64_t HostAllocatorCalls() const = 0;
};

struct AllocationCheck {
  std::string label;
  std::function<std::unique_ptr<AllocationProbe>()> make;
};

// Registration from namespace-scope initialisers. Each member and point is registered as a
// case too ("<key>/<label>", "curve/<key>/<parameter>:<value>"), so that the drivers can run
// it on its own.
bool AddComparison(Comparison comparison);
bool AddCurve(Curve curve);
bool AddAllocationCheck(AllocationCheck check);

// Runs what --tables=KEY,... selects ("all" by default) and prints it; 0, or 1 when a set-up
// failed. Takes --rounds=N, --benchmark_min_time=SECONDS (per run) and --threads=N,... (the
// comparisons' thread counts instead of their own).
int RunTables(int argc, char** argv);
// Whether argv asks for the tables.
bool WantsTables(int argc, char** argv);

}  // namespace bench
