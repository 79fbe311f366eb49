// The deliveries of a workbench run: where their messages come from, how one round of a
// message's deliveries is made, and which delivery the calling thread is making.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "scenario/scenario.h"
#include "workbench/delivery_threads.h"

namespace workbench {

// Which delivery the calling thread makes: the message's index among the source's, the round
// and the thread.
struct DeliveryOnThread {
  size_t message;
  unsigned repeat, thread;
};

// Makes delivery the calling thread's for the object's lifetime.
class DeliveryScope {
 public:
  explicit DeliveryScope(const DeliveryOnThread& delivery);
  DeliveryScope(const DeliveryScope&) = delete;
  DeliveryScope& operator=(const DeliveryScope&) = delete;
  ~DeliveryScope();

  // The calling thread's delivery; null outside any.
  static const DeliveryOnThread* Current();

 private:
  const DeliveryOnThread delivery_;
};

// Where the messages a run delivers come from, in order. The scenario's own messages are one
// source (ScenarioDeliveries); generated messages or recorded deliveries would be others.
class DeliverySource {
 public:
  virtual ~DeliverySource() = default;
  // Valid for the whole run; a call's message index refers to them.
  virtual const std::vector<scenarios::MessageDef>& Messages() const = 0;
};

class ScenarioDeliveries final : public DeliverySource {
 public:
  explicit ScenarioDeliveries(const scenarios::Scenario& scenario) : scenario_(scenario) {}
  const std::vector<scenarios::MessageDef>& Messages() const override { return scenario_.messages; }

 private:
  const scenarios::Scenario& scenario_;
};

// How one round of a message's deliveries is made: deliverOnce called once per delivering
// thread at once, each with its DeliveryScope set, which returns what Corvid received. The
// workbench makes them on its own threads (ThreadedRounds); a supervisor could make them in a
// child process, out of the reach of the module's crashes.
class DeliveryRounds {
 public:
  virtual ~DeliveryRounds() = default;
  // What Corvid received, thread by thread.
  virtual std::vector<int32_t> DeliverRound(size_t message, unsigned repeat,
                                            const std::function<int32_t()>& deliverOnce) = 0;
};

// The threads of a round start in the order the run's seed gives for it (workbench/run_seed.h).
class ThreadedRounds final : public DeliveryRounds {
 public:
  ThreadedRounds(unsigned threads, uint64_t seed)
      : count_(threads), seed_(seed), threads_(threads) {}
  std::vector<int32_t> DeliverRound(size_t message, unsigned repeat,
                                    const std::function<int32_t()>& deliverOnce) override;

 private:
  const unsigned count_;
  const uint64_t seed_;
  DeliveryThreads threads_;
};

// "the deliveries of line 12 (33, 1)"
std::string DeliveriesOf(const scenarios::MessageDef& message);

}  // namespace workbench
