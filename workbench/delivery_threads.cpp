/*
 * Keeps a fixed set of threads and hands them each round of work under one mutex: Run publishes
 * the work and raises the round number, and the last thread to finish wakes Run.
 */
#include "workbench/delivery_threads.h"

namespace workbench {

DeliveryThreads::DeliveryThreads(unsigned count) : count_(count) {
  if (count_ < 2) return;
  for (unsigned i = 0; i < count_; ++i) threads_.emplace_back([this, i] { Serve(i); });
}

DeliveryThreads::~DeliveryThreads() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
  }
  start_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void DeliveryThreads::Run(const std::function<void(unsigned)>& work) {
  if (threads_.empty()) {
    work(0);
    return;
  }
  std::unique_lock<std::mutex> hold(mutex_);
  work_ = &work;
  running_ = count_;
  ++round_;
  start_.notify_all();
  finished_.wait(hold, [this] { return running_ == 0; });
  work_ = nullptr;
}

void DeliveryThreads::Serve(unsigned index) {
  uint64_t served = 0;
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    // Comparing round numbers keeps a thread from serving one round twice, and lets it notice a
    // round begun before it first waited.
    start_.wait(hold, [&] { return stopping_ || round_ != served; });
    if (stopping_) return;
    served = round_;
    const std::function<void(unsigned)>& work = *work_;
    hold.unlock();
    work(index);
    hold.lock();
    if (--running_ == 0) finished_.notify_one();
  }
}

}  // namespace workbench
