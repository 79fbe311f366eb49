// The std::chrono timing loop shared by the plain driver and the tables: workers started
// first, released together and stopped after a minimum time.
#pragma once

#include <stdint.h>

#include <vector>

#include "benchmarks/driver.h"

namespace bench {

struct Timing {
  int64_t operations;
  double seconds;
};

// Runs subject on threadCount threads for at least minSeconds; the run lasts from the
// workers' release to the end of the last worker's batch, less the time a one-thread case
// spent in Tidy.
Timing TimeOnThreads(Subject& subject, int threadCount, double minSeconds);

// Nanoseconds per operation or operations per second, as the case's figure is.
double FigureOf(Figure figure, int threadCount, const Timing& timing);

double Median(std::vector<double> values);

}  // namespace bench
