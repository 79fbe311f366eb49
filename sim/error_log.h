// A thread-safe list of the faults a sim object noticed in the calls it received.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace sim {

class ErrorLog {
 public:
  void Add(std::string error) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(std::move(error));
  }
  std::vector<std::string> Entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

}  // namespace sim
