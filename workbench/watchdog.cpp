/*
 * Ends the process when a registered call outlasts a time limit. A Watch enters its call in a map
 * through Begin and erases it through End, while a thread running Patrol scans that map and hands
 * an overdue entry to Expire, which prints and does not return. One mutex guards the map and the
 * stop flag for both sides.
 */
#include "workbench/watchdog.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

#include "workbench/child_marker.h"
#include "workbench/crash_handlers.h"
#include "workbench/fault_guards.h"
#include "workbench/stack_frames.h"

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
  // The time is read under the lock, so ascending ids are also ascending start times and Patrol
  // meets the oldest call first.
  watched_[nextId_] = Entry{&note, std::chrono::steady_clock::now(), CallingThreadId()};
  return nextId_++;
}

void Watchdog::End(uint64_t id) {
  std::lock_guard<std::mutex> hold(mutex_);
  watched_.erase(id);
}

// Looks a few times per limit; the oldest watched call decides.
void Watchdog::Patrol() {
  // A limit of 200 ms gives 25 ms, 10000 ms is capped at 50, and 4 ms divides to 0 and is raised
  // to 1.
  const auto period =
      std::max(std::chrono::milliseconds(1), std::min(limit_ / 8, std::chrono::milliseconds(50)));
  std::unique_lock<std::mutex> hold(mutex_);
  while (!stopping_) {
    wake_.wait_for(hold, period);
    const auto now = std::chrono::steady_clock::now();
    for (const auto& [id, entry] : watched_) {
      // The mutex stays held through Expire, so a call returning just now blocks in End and its
      // note outlives the printing.
      if (now - entry.since > limit_ && !CrashReported()) Expire(*entry.note, entry.thread);
    }
  }
}

unsigned long Watchdog::CallingThreadId() {
#if defined(_WIN32)
  return GetCurrentThreadId();
#else
  return 0;
#endif
}

// The hung call keeps its thread: the process ends without running anything of it. Under a
// supervisor the result is the supervisor's to print.
void Watchdog::Expire(const std::string& note, unsigned long thread) {
  printf("%s\n", note.c_str());
  if (thread != 0 && ThreadEnded(thread)) {
    puts(
        "  its thread ended inside the call (ExitThread or TerminateThread): the call never "
        "returns");
  } else {
    const std::string frames = DescribeFramesOfThread(thread);
    fputs(frames.c_str(), stdout);
    if (frames.find(kWaitingIn) != std::string::npos) {
      puts(
          "  the thread is blocked in a wait (above): ProcessMessage must not wait for what "
          "may never come; a wait for another delivery of the same plug-in deadlocks as soon "
          "as a Subscribe or Unsubscribe queues behind it");
    }
  }
  if (ChildPage() != nullptr) {
    NoteReportedByChild();
  } else {
    puts("Result: stopped, a call did not return in time.");
  }
  // Neither TerminateProcess nor _exit flushes stdio buffers; without this the lines above could
  // be lost.
  fflush(stdout);
#if defined(_WIN32)
  TerminateProcess(GetCurrentProcess(), 1);
#endif
  _exit(1);
}

}  // namespace workbench
