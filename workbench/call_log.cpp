/*
 * Hands out one record per ProcessMessage call and answers questions over the records gathered so
 * far. NewCall reads the delivery the calling thread is in, words it through Describe and appends
 * the record; Count gives a position that Since later takes as its start, so a caller can pick out
 * the calls of one stretch of the run. One mutex guards the list.
 */
#include "workbench/call_log.h"

#include <stdint.h>

#include <algorithm>
#include <tuple>

#include "scenario/report.h"

namespace workbench {

CallRecord& CallLog::NewCall(size_t index) {
  const DeliveryOnThread* current = DeliveryScope::Current();
  // A thread outside a delivery gets message index SIZE_MAX, which Describe's bounds test turns
  // into a text instead of an index into the messages.
  const DeliveryOnThread delivery =
      current != nullptr ? *current : DeliveryOnThread{SIZE_MAX, 0, 0};
  auto call = std::make_unique<CallRecord>(index, delivery.message, delivery.repeat,
                                           delivery.thread, Describe(delivery));
  std::lock_guard<std::mutex> hold(mutex_);
  calls_.push_back(std::move(call));
  // The reference outlives the lock: the vector holds pointers, so its growth moves those and
  // leaves the record where it is.
  return *calls_.back();
}

std::string CallLog::Describe(const DeliveryOnThread& delivery) const {
  const std::vector<scenarios::MessageDef>& messages = source_.Messages();
  if (delivery.message >= messages.size()) return "a delivery outside the scenario";
  const scenarios::MessageDef& definition = messages[delivery.message];
  std::string text = "the delivery of line " + std::to_string(definition.line) + " " +
                     scenarios::KeyText({definition.messageClass, definition.messageId});
  // Repeats and threads count from 0 inside and from 1 in the text: repeat 0 of 3 reads "repeat
  // 1". With a single repeat or thread the part is left out.
  if (options_.repeat > 1) text += ", repeat " + std::to_string(delivery.repeat + 1);
  if (options_.threads > 1) text += ", thread " + std::to_string(delivery.thread + 1);
  return text;
}

size_t CallLog::Count() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return calls_.size();
}

unsigned CallLog::CallsOf(size_t index) const {
  std::lock_guard<std::mutex> hold(mutex_);
  return static_cast<unsigned>(std::count_if(
      calls_.begin(), calls_.end(), [&](const auto& call) { return call->subscriber == index; }));
}

std::vector<const CallRecord*> CallLog::Since(size_t first) const {
  std::vector<const CallRecord*> calls;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // A first at or past the end gives an empty list.
    for (size_t i = first; i < calls_.size(); ++i) calls.push_back(calls_[i].get());
  }
  // Threads append in whatever order they get the lock; sorting makes the result independent of
  // that. Being stable, the sort keeps calls with equal keys in the order they began.
  std::stable_sort(calls.begin(), calls.end(), [](const CallRecord* a, const CallRecord* b) {
    return std::tie(a->subscriber, a->repeat, a->thread) <
           std::tie(b->subscriber, b->repeat, b->thread);
  });
  return calls;
}

int CallLog::RuntimeCheckReports() const {
  std::lock_guard<std::mutex> hold(mutex_);
  int reports = 0;
  for (const auto& call : calls_) reports += call->runtimeCheckReports.load();
  return reports;
}

}  // namespace workbench
