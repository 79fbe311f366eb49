// Shaken interleavings: with several delivery threads, each call a module subscriber makes
// through the workbench's stand-ins, and the start of each delivery, may first pause the
// calling thread: not at all, a yield, or a spin of a few microseconds, each drawn from the
// run's seed (workbench/run_seed.h) and the place it is drawn at (the message, the round, the
// thread and the count of pauses drawn so far on that thread). The subscribers' calls then meet in
// orders the scheduler alone seldom gives, and a race in their code (a check and an act on shared
// state with a call in between) shows more often.
//
// What the seed repeats: the pauses each thread takes, in number and length. What it cannot:
// when the operating system runs each thread, so the interleaving a seed gives, and what the
// subscribers do with it, is likely but not certain to come again.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "workbench/run_seed.h"

namespace workbench {

// The pauses of one delivery on the calling thread, for the object's lifetime; with shaking
// off it draws nothing. The first is taken at once.
class ShakenDelivery {
 public:
  ShakenDelivery(bool shaking, uint64_t seed, size_t message, unsigned repeat, unsigned thread);
  ShakenDelivery(const ShakenDelivery&) = delete;
  ShakenDelivery& operator=(const ShakenDelivery&) = delete;
  ~ShakenDelivery();

  // The pauses taken so far: none, a yield or a spin each.
  unsigned pauses() const { return pauses_; }
  void Pause();

 private:
  SeededChoices draws_;
  const bool shaking_;
  unsigned pauses_ = 0;
  ShakenDelivery* previous_;
};

// Pauses the calling thread as its delivery draws; nothing outside a shaken delivery. Called
// by the stand-ins before each call they forward.
void ShakeHere();

}  // namespace workbench
