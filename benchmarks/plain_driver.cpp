// Runs the registered cases with a std::chrono loop, for builds without Google Benchmark
// (the Windows build under wine). Each figure is the median of several timed runs; every
// run starts its threads first, releases them together and stops them after the minimum
// time, leaving out the time a case spends in Tidy. Takes --benchmark_filter=REGEX and
// --benchmark_min_time=SECONDS as Google Benchmark does.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "benchmarks/driver.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRepetitions = 5;

struct Options {
  std::string filter = ".";
  double minSeconds = 0.2;
};

struct Timing {
  int64_t operations;
  double seconds;
};

bool TakeValue(const char* argument, const char* flag, const char** value) {
  size_t length = strlen(flag);
  if (strncmp(argument, flag, length) != 0 || argument[length] != '=') return false;
  *value = argument + length + 1;
  return true;
}

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const char* value = nullptr;
    if (TakeValue(argv[i], "--benchmark_filter", &value)) {
      options->filter = value;
    } else if (TakeValue(argv[i], "--benchmark_min_time", &value) && atof(value) > 0) {
      options->minSeconds = atof(value);
    } else {
      fprintf(stderr, "unrecognized argument: %s\n", argv[i]);
      return false;
    }
  }
  return true;
}

// The time spent in Tidy, which the one worker of a tidying case calls between batches.
Clock::duration TidyIfDue(bench::Subject& subject, int64_t* sinceTidy) {
  if ((*sinceTidy += bench::kBatch) < bench::kTidyInterval) return Clock::duration::zero();
  *sinceTidy = 0;
  Clock::time_point start = Clock::now();
  subject.Tidy();
  return Clock::now() - start;
}

// Workers count their batches until told to stop; the run lasts from their release to the
// end of the last worker's batch, less the time a tidying case's one worker spent tidying.
Timing TimeOnThreads(bench::Subject& subject, int threadCount, double minSeconds) {
  const bool tidies = subject.Tidies() && threadCount == 1;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::atomic<bool> stop{false};
  std::vector<int64_t> operations(threadCount, 0);
  std::vector<Clock::time_point> finished(threadCount);
  Clock::duration tidying = Clock::duration::zero();
  std::vector<std::thread> workers;
  for (int t = 0; t < threadCount; ++t) {
    workers.emplace_back([&, t] {
      ++ready;
      while (!go.load()) std::this_thread::yield();
      int64_t done = 0;
      int64_t sinceTidy = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        subject.Run(bench::kBatch);
        done += bench::kBatch;
        if (tidies) tidying += TidyIfDue(subject, &sinceTidy);
      }
      finished[t] = Clock::now();
      operations[t] = done;
    });
  }
  while (ready.load() < threadCount) std::this_thread::yield();
  Clock::time_point start = Clock::now();
  go.store(true);
  std::this_thread::sleep_for(std::chrono::duration<double>(minSeconds));
  stop.store(true);
  for (std::thread& worker : workers) worker.join();
  if (tidies) subject.Tidy();
  Timing timing{0, 0.0};
  for (int64_t done : operations) timing.operations += done;
  Clock::time_point end = *std::max_element(finished.begin(), finished.end());
  timing.seconds = std::chrono::duration<double>(end - start - tidying).count();
  return timing;
}

double FigureOf(const bench::Case& c, int threadCount, const Timing& timing) {
  if (c.figure == bench::Figure::kNanosecondsPerOperation) {
    return timing.seconds * 1e9 * threadCount / static_cast<double>(timing.operations);
  }
  return static_cast<double>(timing.operations) / timing.seconds;
}

double MedianFigure(const bench::Case& c, bench::Subject& subject, int threadCount,
                    const Options& options) {
  std::vector<double> figures;
  for (int i = 0; i < kRepetitions; ++i) {
    Timing timing = TimeOnThreads(subject, threadCount, options.minSeconds);
    figures.push_back(FigureOf(c, threadCount, timing));
  }
  std::sort(figures.begin(), figures.end());
  return figures[figures.size() / 2];
}

void Report(const bench::Case& c, int threadCount, double figure) {
  if (c.figure == bench::Figure::kNanosecondsPerOperation) {
    printf("%-50s %12.1f ns per operation\n", c.name.c_str(), figure);
    return;
  }
  std::string name = c.name + "/threads:" + std::to_string(threadCount);
  printf("%-50s %12.2f M operations/s\n", name.c_str(), figure / 1e6);
}

// False when the case could not be set up.
bool RunCase(const bench::Case& c, const Options& options) {
  std::unique_ptr<bench::Subject> subject;
  try {
    subject = c.make();
  } catch (const std::exception& failure) {
    fprintf(stderr, "%s: set-up failed: %s\n", c.name.c_str(), failure.what());
    return false;
  }
  for (int threadCount : c.threadCounts) {
    Report(c, threadCount, MedianFigure(c, *subject, threadCount, options));
    fflush(stdout);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) return 2;
  std::regex filter;
  try {
    filter = std::regex(options.filter);
  } catch (const std::regex_error&) {
    fprintf(stderr, "invalid filter: %s\n", options.filter.c_str());
    return 2;
  }
  printf("std::chrono driver: median of %d runs of %.2f s each, %u hardware threads\n",
         kRepetitions, options.minSeconds, std::thread::hardware_concurrency());
  int status = 0;
  for (const bench::Case& c : bench::Cases()) {
    if (!std::regex_search(c.name, filter)) continue;
    if (!RunCase(c, options)) status = 1;
  }
  return status;
}
