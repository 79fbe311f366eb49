#include "workbench/interleaving_shaker.h"

#include <chrono>
#include <thread>

namespace workbench {
namespace {

thread_local ShakenDelivery* shakenDelivery = nullptr;

// One in four points is left alone, one in four yields, the rest spin up to 60 microseconds:
// a spin keeps the thread running, where a sleep would hand its length to the system's timer.
constexpr uint32_t kChoices = 4;
constexpr uint32_t kLongestSpinMicroseconds = 60;

void Spin(uint32_t microseconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
  while (std::chrono::steady_clock::now() < end) {
  }
}

uint64_t Mixed(uint64_t value) {
  value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ull;
  value = (value ^ (value >> 27)) * 0x94d049bb133111ebull;
  return value ^ (value >> 31);
}

// Apart from the streams of the threads' start order, which are (message << 32) | repeat.
uint64_t StreamOf(size_t message, unsigned repeat, unsigned thread) {
  return Mixed(Mixed(Mixed(message) ^ repeat) ^ (thread + 1));
}

}  // namespace

ShakenDelivery::ShakenDelivery(bool shaking, uint64_t seed, size_t message, unsigned repeat,
                               unsigned thread)
    : draws_(seed, StreamOf(message, repeat, thread)),
      shaking_(shaking),
      previous_(shakenDelivery) {
  shakenDelivery = this;
  Pause();
}

ShakenDelivery::~ShakenDelivery() {
  shakenDelivery = previous_;
}

void ShakenDelivery::Pause() {
  if (!shaking_) return;
  const uint32_t choice = draws_.Below(kChoices);
  if (choice == 0) return;
  ++pauses_;
  if (choice == 1) return std::this_thread::yield();
  Spin(1 + draws_.Below(kLongestSpinMicroseconds));
}

void ShakeHere() {
  if (shakenDelivery != nullptr) shakenDelivery->Pause();
}

}  // namespace workbench
