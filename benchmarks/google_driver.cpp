// Runs the registered cases with Google Benchmark. Latency cases report the time per
// operation; throughput cases run on each thread count and report items_per_second, the
// operations of all threads over wall-clock time. A case's Tidy runs with the timers paused.
// --tables prints the tables instead (their own std::chrono loop, as on every build).
#include <benchmark/benchmark.h>

#include <exception>
#include <iostream>

#include "benchmarks/driver.h"
#include "benchmarks/tables.h"

namespace {

void RunBatches(benchmark::State& state, bench::Subject& subject, bool countItems) {
  // The other threads wait at the loop's start until this one is there.
  if (state.thread_index() == 0) subject.Prepare(state.threads());
  const int64_t batch = subject.Batch();
  const bool tidies = subject.Tidies();
  int64_t sinceTidy = 0;
  while (state.KeepRunningBatch(batch)) {
    subject.Run(batch, state.thread_index());
    if (!tidies || (sinceTidy += batch) < subject.TidyInterval()) continue;
    state.PauseTiming();
    subject.Tidy();
    sinceTidy = 0;
    state.ResumeTiming();
  }
  if (tidies) subject.Tidy();
  if (countItems) state.SetItemsProcessed(state.iterations());
}

void Register(const bench::Case& c, bench::Subject& subject) {
  bool throughput = c.figure == bench::Figure::kOperationsPerSecond;
  benchmark::internal::Benchmark* registered = benchmark::RegisterBenchmark(
      c.name.c_str(),
      [&subject, throughput](benchmark::State& state) { RunBatches(state, subject, throughput); });
  if (!throughput) return;
  registered->UseRealTime();
  for (int threads : c.threadCounts) registered->Threads(threads);
}

}  // namespace

int main(int argc, char** argv) {
  if (bench::WantsTables(argc, argv)) return bench::RunTables(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  // Each case's subject lives until every run is over.
  std::vector<std::unique_ptr<bench::Subject>> subjects;
  int status = 0;
  for (const bench::Case& c : bench::Cases()) {
    try {
      subjects.push_back(c.make());
    } catch (const std::exception& failure) {
      std::cerr << c.name << ": set-up failed: " << failure.what() << "\n";
      status = 1;
      continue;
    }
    Register(c, *subjects.back());
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return status;
}
