// Runs the registered cases with Google Benchmark. Latency cases report the time per
// operation; throughput cases run on each thread count and report items_per_second, the
// operations of all threads over wall-clock time. A case's Tidy runs with the timers paused.
#include <benchmark/benchmark.h>

#include <exception>
#include <iostream>

#include "benchmarks/driver.h"

namespace {

void RunBatches(benchmark::State& state, bench::Subject& subject, bool countItems) {
  const bool tidies = subject.Tidies();
  int64_t sinceTidy = 0;
  while (state.KeepRunningBatch(bench::kBatch)) {
    subject.Run(bench::kBatch);
    if (!tidies || (sinceTidy += bench::kBatch) < bench::kTidyInterval) continue;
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
