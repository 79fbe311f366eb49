// Runs the registered cases with a std::chrono loop, for builds without Google Benchmark
// (the Windows build under wine). Each figure is the median of several timed runs; every
// run starts its threads first, releases them together and stops them after the minimum
// time, leaving out the time a case spends in Tidy. Takes --benchmark_filter=REGEX and
// --benchmark_min_time=SECONDS as Google Benchmark does; --tables prints the tables instead.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <exception>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "benchmarks/command_line.h"
#include "benchmarks/driver.h"
#include "benchmarks/tables.h"
#include "benchmarks/timing.h"

namespace {

constexpr int kRepetitions = 5;

struct Options {
  std::string filter = ".";
  double minSeconds = 0.2;
};

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const char* value = nullptr;
    if (bench::TakeFlagValue(argv[i], "--benchmark_filter", &value)) {
      options->filter = value;
    } else if (bench::TakeFlagValue(argv[i], "--benchmark_min_time", &value) && atof(value) > 0) {
      options->minSeconds = atof(value);
    } else {
      fprintf(stderr, "unrecognized argument: %s\n", argv[i]);
      return false;
    }
  }
  return true;
}

double MedianFigure(const bench::Case& c, bench::Subject& subject, int threadCount,
                    const Options& options) {
  std::vector<double> figures;
  for (int i = 0; i < kRepetitions; ++i) {
    bench::Timing timing = bench::TimeOnThreads(subject, threadCount, options.minSeconds);
    figures.push_back(bench::FigureOf(c.figure, threadCount, timing));
  }
  return bench::Median(figures);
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
  if (bench::WantsTables(argc, argv)) return bench::RunTables(argc, argv);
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
