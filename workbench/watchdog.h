// A thread that ends the process when a watched call runs too long: past the limit it prints
// the call's note (a PROBLEM line), then "Result: ..." and exits with status 1, so that a
// subscriber that never returns cannot hang the run.
#pragma once

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace workbench {

class Watchdog {
 public:
  explicit Watchdog(std::chrono::milliseconds limit);
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  ~Watchdog();

  // Watches the calling code from construction to destruction; note is the whole line the
  // watchdog prints, and must outlive the object.
  class Watch {
   public:
    Watch(Watchdog& watchdog, const std::string& note);
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch();

   private:
    Watchdog& watchdog_;
    uint64_t id_;
  };

 private:
  struct Entry {
    const std::string* note;
    std::chrono::steady_clock::time_point since;
    unsigned long thread;  // the watched call's, for its frames
  };

  uint64_t Begin(const std::string& note);
  void End(uint64_t id);
  void Patrol();
  static unsigned long CallingThreadId();
  [[noreturn]] static void Expire(const std::string& note, unsigned long thread);

  const std::chrono::milliseconds limit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<uint64_t, Entry> watched_;
  uint64_t nextId_ = 0;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once the rest is built
};

}  // namespace workbench
