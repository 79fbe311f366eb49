/*
 * Makes one round of a message's deliveries on several threads and keeps, for each thread, which
 * delivery it is making.
 */
#include "workbench/deliveries.h"

#include "scenario/report.h"
#include "workbench/run_seed.h"

namespace workbench {
namespace {

thread_local const DeliveryOnThread* deliveryOnThread = nullptr;

}  // namespace

DeliveryScope::DeliveryScope(const DeliveryOnThread& delivery) : delivery_(delivery) {
  deliveryOnThread = &delivery_;
}

DeliveryScope::~DeliveryScope() {
  deliveryOnThread = nullptr;
}

const DeliveryOnThread* DeliveryScope::Current() {
  return deliveryOnThread;
}

std::vector<int32_t> ThreadedRounds::DeliverRound(size_t message, unsigned repeat,
                                                  const std::function<int32_t()>& deliverOnce) {
  std::vector<int32_t> received(count_);
  TurnGate gate(StartOrder(seed_, message, repeat, count_));
  threads_.Run([&](unsigned thread) {
    gate.WaitTurn(thread);
    // The scope is set before Pass lets the next thread in, so threads enter in the seed's order,
    // while deliverOnce runs outside the gate and calls may overlap. Each thread writes its own
    // element of received, so no lock is needed.
    DeliveryScope scope({message, repeat, thread});
    gate.Pass();
    received[thread] = deliverOnce();
  });
  return received;
}

std::string DeliveriesOf(const scenarios::MessageDef& message) {
  return "the deliveries of line " + std::to_string(message.line) + " " +
         scenarios::KeyText({message.messageClass, message.messageId});
}

}  // namespace workbench
