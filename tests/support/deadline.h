// A bounded wait for work that could deadlock: a deadlock fails the test and ends the
// process at once instead of hanging the run.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>

namespace testsupport {

inline void WithinSeconds(int seconds, const std::function<void()>& work) {
  auto done = std::async(std::launch::async, work);
  if (done.wait_for(std::chrono::seconds(seconds)) == std::future_status::timeout) {
    ADD_FAILURE() << "deadlocked: still waiting after " << seconds << " s";
    std::_Exit(1);
  }
  done.get();
}

}  // namespace testsupport
