#include "workbench/watchdog.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace workbench {

Watchdog::Watchdog(std::chrono::milliseconds limit)
    : limit_(limit), thread_([this] { Patrol(); }) {}

Watchdog::~Watchdog() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

Watchdog::Watch::Watch(Watchdog& watchdog, const std::string& note)
    : watchdog_(watchdog), id_(watchdog.Begin(note)) {}

Watchdog::Watch::~Watch() {
  watchdog_.End(id_);
}

uint64_t Watchdog::Begin(const std::string& note) {
  std::lock_guard<std::mutex> hold(mutex_);
  watched_[nextId_] = Entry{&note, std::chrono::steady_clock::now()};
  return nextId_++;
}

void Watchdog::End(uint64_t id) {
  std::lock_guard<std::mutex> hold(mutex_);
  watched_.erase(id);
}

// Looks a few times per limit; the oldest watched call decides.
void Watchdog::Patrol() {
  const auto period =
      std::max(std::chrono::milliseconds(1), std::min(limit_ / 8, std::chrono::milliseconds(50)));
  std::unique_lock<std::mutex> hold(mutex_);
  while (!stopping_) {
    wake_.wait_for(hold, period);
    const auto now = std::chrono::steady_clock::now();
    for (const auto& [id, entry] : watched_) {
      if (now - entry.since > limit_) Expire(*entry.note);
    }
  }
}

// The hung call keeps its thread: the process ends without running anything of it.
void Watchdog::Expire(const std::string& note) {
  printf("%s\nResult: stopped, a call did not return in time.\n", note.c_str());
  fflush(stdout);
#if defined(_WIN32)
  TerminateProcess(GetCurrentProcess(), 1);
#endif
  _exit(1);
}

}  // namespace workbench
