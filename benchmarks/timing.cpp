/*
 * Turns repeated batches of a subject into an operation count and a duration, then into a figure.
 * TimeOnThreads calls Prepare before any worker exists, steers the workers through three shared
 * atomics and reads their results only after joining them. FigureOf converts the resulting Timing,
 * and Median reduces several values to one.
 */
#include "benchmarks/timing.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

// The time spent in Tidy, which the one worker of a tidying case calls between batches.
Clock::duration TidyIfDue(Subject& subject, int64_t batch, int64_t* sinceTidy) {
  // Counts whole batches, so Tidy waits for the batch that reaches the interval: with batches of
  // 64 and an interval of 100 it runs after 128 operations, and counting restarts at 0, not 28.
  if ((*sinceTidy += batch) < subject.TidyInterval()) return Clock::duration::zero();
  *sinceTidy = 0;
  Clock::time_point start = Clock::now();
  subject.Tidy();
  return Clock::now() - start;
}

}  // namespace

Timing TimeOnThreads(Subject& subject, int threadCount, double minSeconds) {
  // With a single worker, tidying has one writer and is read only after the join, so it needs no
  // atomic.
  const bool tidies = subject.Tidies() && threadCount == 1;
  const int64_t batch = subject.Batch();
  subject.Prepare(threadCount);
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::atomic<bool> stop{false};
  // Each worker writes just its own element, once, after its loop; the joins make the values
  // visible here.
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
        subject.Run(batch, t);
        done += batch;
        if (tidies) tidying += TidyIfDue(subject, batch, &sinceTidy);
      }
      finished[t] = Clock::now();
      operations[t] = done;
    });
  }
  while (ready.load() < threadCount) std::this_thread::yield();
  // Read before go is set, so no operation can precede the start, and after all workers are ready,
  // so creating threads is not timed.
  Clock::time_point start = Clock::now();
  go.store(true);
  std::this_thread::sleep_for(std::chrono::duration<double>(minSeconds));
  stop.store(true);
  for (std::thread& worker : workers) worker.join();
  // Runs after the worker recorded its finish, so this last Tidy is neither in the measured span
  // nor subtracted from it.
  if (tidies) subject.Tidy();
  Timing timing{0, 0.0};
  for (int64_t done : operations) timing.operations += done;
  Clock::time_point end = *std::max_element(finished.begin(), finished.end());
  timing.seconds = std::chrono::duration<double>(end - start - tidying).count();
  return timing;
}

double FigureOf(Figure figure, int threadCount, const Timing& timing) {
  if (figure == Figure::kNanosecondsPerOperation) {
    // Multiplying by threadCount gives the time one thread spends on an operation: 4 threads doing
    // 8,000,000 operations in 1 second give 500 ns, not 125.
    return timing.seconds * 1e9 * threadCount / static_cast<double>(timing.operations);
  }
  return static_cast<double>(timing.operations) / timing.seconds;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t middle = values.size() / 2;
  // An even count averages the two middle values: 1, 2, 3, 4 has middle 2 and gives 2.5.
  return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace bench
