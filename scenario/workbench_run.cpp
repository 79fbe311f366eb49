#include "scenario/workbench_run.h"

#include <stdio.h>

#include <map>
#include <string>

#include "scenario/report.h"

namespace scenarios {

void WorkbenchRun::DeliverMessage(const MessageDef& message, corvid::CorvidObject* object,
                                  const MessageData& data) {
  sim::Host& host = stage_.host();
  const size_t before = SubscriberCalls();
  const std::vector<int32_t> received = hooks_.Deliver(message, [&] {
    return host.corvid.Deliver(message.messageClass, message.messageId, object, data.data(),
                               data.data() ? corvid::kSerializedDataSize : 0);
  });
  host.corvid.ClearCalls();
  ExpectReceived(message, received, SubscriberCalls() - before);
}

void WorkbenchRun::ExpectReceived(const MessageDef& message, const std::vector<int32_t>& received,
                                  size_t calls) {
  if (received.empty()) return;  // every delivery of the message was made by an earlier process
  std::map<int32_t, size_t> counts;
  std::string listed;
  for (int32_t value : received) {
    if (counts[value]++ == 0) listed += (listed.empty() ? "" : ", ") + std::to_string(value);
  }
  printf("Subscribers called: %u; Corvid received: %s\n", static_cast<unsigned>(calls),
         listed.c_str());
  const size_t expectedCalls = stage_.SubscribersOf(message) * received.size();
  Expect(calls == expectedCalls, std::to_string(expectedCalls) +
                                     " subscriber call(s) expected for the message of line " +
                                     std::to_string(message.line));
  if (!message.expectedResult || !hooks_.ResultsExpected()) return;
  for (const auto& [value, count] : counts) {
    Expect(value == *message.expectedResult,
           "Corvid should receive " + std::to_string(*message.expectedResult) +
               " for the message of line " + std::to_string(message.line) + ", not " +
               std::to_string(value) + " (" + std::to_string(count) + " of " +
               std::to_string(received.size()) + " deliveries)");
  }
}

}  // namespace scenarios
