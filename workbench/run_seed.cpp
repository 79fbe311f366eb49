/*
 * Draws repeatable numbers and thread orders from a seed, and holds threads back until their turn
 * in a given order. The gate's turn advances only through Pass, so a thread that skips it keeps
 * the later ones waiting.
 */
#include "workbench/run_seed.h"

#include <chrono>
#include <random>
#include <utility>

namespace workbench {

uint64_t FreshSeed() {
  std::random_device device;
  const uint64_t drawn = (static_cast<uint64_t>(device()) << 32) ^ device();
  const uint64_t now =
      static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
  return SeededChoices(drawn, now).Next();
}

SeededChoices::SeededChoices(uint64_t seed, uint64_t stream)
    : state_(seed ^ (stream * 0xD1B54A32D192ED03ull)) {}

uint64_t SeededChoices::Next() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

uint32_t SeededChoices::Below(uint32_t bound) {
  // The limit is a multiple of bound, so each remainder is equally likely below it. For bound 10
  // it is UINT64_MAX - 5, and the top six values are drawn again.
  const uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
  for (;;) {
    const uint64_t value = Next();
    if (value < limit) return static_cast<uint32_t>(value % bound);
  }
}

std::vector<unsigned> StartOrder(uint64_t seed, size_t message, unsigned repeat, unsigned threads) {
  std::vector<unsigned> order(threads);
  for (unsigned i = 0; i < threads; ++i) order[i] = i;
  SeededChoices choices(seed, (static_cast<uint64_t>(message) << 32) | repeat);
  // A Fisher-Yates shuffle from the end; 0 or 1 threads need no draw.
  for (unsigned i = threads; i > 1; --i) std::swap(order[i - 1], order[choices.Below(i)]);
  return order;
}

void TurnGate::WaitTurn(unsigned thread) {
  std::unique_lock<std::mutex> hold(mutex_);
  // Once the turns are used up, nobody waits.
  turn_.wait(hold, [&] { return next_ >= order_.size() || order_[next_] == thread; });
}

void TurnGate::Pass() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    ++next_;
  }
  // Waiters want different turns, so waking just one could wake the wrong thread.
  turn_.notify_all();
}

}  // namespace workbench
