// Corvid threads for the workbench: Run(work) calls work(0), ..., work(count - 1) at once,
// one on each thread, and returns when every call has returned. With a count of 1 the work
// runs on the calling thread.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace workbench {

class DeliveryThreads {
 public:
  explicit DeliveryThreads(unsigned count);
  DeliveryThreads(const DeliveryThreads&) = delete;
  DeliveryThreads& operator=(const DeliveryThreads&) = delete;
  ~DeliveryThreads();

  void Run(const std::function<void(unsigned)>& work);

 private:
  void Serve(unsigned index);

  const unsigned count_;
  std::mutex mutex_;
  std::condition_variable start_, finished_;
  const std::function<void(unsigned)>* work_ = nullptr;
  uint64_t round_ = 0;
  unsigned running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;  // last: they start once the rest is built
};

}  // namespace workbench
