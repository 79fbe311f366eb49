// The run's seed: the same seed and place give the same choice, every choice of thread order is
// a permutation, seeds differ in what they choose, and the gate lets threads begin in the order
// it was given however they reach it.
#include "workbench/run_seed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using workbench::StartOrder;
using workbench::TurnGate;

TEST(StartOrder, IsAPermutationRepeatedBySeedAndPlace) {
  for (unsigned threads : {1u, 2u, 7u, 64u}) {
    const std::vector<unsigned> order = StartOrder(42, 3, 5, threads);
    std::vector<unsigned> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    for (unsigned i = 0; i < threads; ++i) EXPECT_EQ(sorted[i], i);
    EXPECT_EQ(StartOrder(42, 3, 5, threads), order);
  }
}

TEST(StartOrder, DiffersWithTheSeedTheMessageAndTheRound) {
  std::set<std::vector<unsigned>> bySeed, byMessage, byRound;
  for (uint64_t i = 0; i < 20; ++i) {
    bySeed.insert(StartOrder(i, 0, 0, 8));
    byMessage.insert(StartOrder(1, i, 0, 8));
    byRound.insert(StartOrder(1, 0, static_cast<unsigned>(i), 8));
  }
  // 8! orders: twenty draws that gave fewer than ten distinct ones would not be random.
  EXPECT_GE(bySeed.size(), 10u);
  EXPECT_GE(byMessage.size(), 10u);
  EXPECT_GE(byRound.size(), 10u);
}

TEST(TurnGate, LetsThreadsBeginInItsOrder) {
  const std::vector<unsigned> order = StartOrder(7, 0, 0, 6);
  TurnGate gate(order);
  std::mutex mutex;
  std::vector<unsigned> begun;
  std::vector<std::thread> threads;
  for (unsigned i = 6; i-- > 0;) {  // started in another order than the gate's
    threads.emplace_back([&, i] {
      gate.WaitTurn(i);
      {
        std::lock_guard<std::mutex> hold(mutex);
        begun.push_back(i);
      }
      gate.Pass();
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(begun, order);
}

}  // namespace
