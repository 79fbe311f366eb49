// The run's seed. Every choice the workbench makes is drawn from it, so that --seed N makes
// the same choices again: today the order in which the delivery threads of each round start.
// Each choice is drawn from the seed and the place it is made at (the message, the round), not
// from a sequence shared by the run, so that a child process that goes on after a fault makes
// the choices an unbroken run would have made.
//
// What the seed cannot repeat: once a thread has started, the operating system decides when it
// runs, so the interleaving of the threads' calls, and what depends on it, may differ.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace workbench {

// A seed for a run that was given none: from the system's random source and the clock.
uint64_t FreshSeed();

// Numbers drawn from a seed and a stream (splitmix64): the same in every build and on every
// system, where the standard library's distributions are not.
class SeededChoices {
 public:
  SeededChoices(uint64_t seed, uint64_t stream);
  uint64_t Next();
  // A number from 0 to bound - 1 (bound > 0), without modulo bias.
  uint32_t Below(uint32_t bound);

 private:
  uint64_t state_;
};

// The order in which the threads of one round of deliveries start: a permutation of
// 0 .. threads - 1 drawn from seed, the message's index and the round.
std::vector<unsigned> StartOrder(uint64_t seed, size_t message, unsigned repeat, unsigned threads);

// Lets threads begin in a given order: each waits for its turn, and passes it on once it has
// begun.
class TurnGate {
 public:
  explicit TurnGate(std::vector<unsigned> order) : order_(std::move(order)) {}
  void WaitTurn(unsigned thread);
  void Pass();

 private:
  const std::vector<unsigned> order_;
  size_t next_ = 0;
  std::mutex mutex_;
  std::condition_variable turn_;
};

}  // namespace workbench
