/*
 * Turns one subscriber's calls of one message into findings in the trace book. The group is judged
 * once on its 99th percentile, then each call by itself on its runtime-check reports and its
 * returned code. The tests do not exclude one another, so a single call can leave several
 * findings.
 */
#include "workbench/call_checks.h"

#include <string>

#include "client/result_description.h"
#include "workbench/workbench_report.h"
#include "zel/rtl/error_handling/result_codes.h"

namespace workbench {

void CallChecks::Check(const std::vector<const CallRecord*>& calls, double high) {
  // The limit itself still passes: with slowMs_ 50, a high of 50.0 is silent and 50.1 is reported.
  // The first record names subscriber and message for the whole group, so calls must not be empty
  // here.
  if (high > slowMs_) {
    const scenarios::MessageDef& message = source_.Messages()[calls.front()->message];
    book_.Find(calls.front()->subscriber, Check::kSlow,
               DeliveriesOf(message) + ": ProcessMessage took " + Milliseconds(high) +
                   " at the 99th percentile, more than --slow-ms " + std::to_string(slowMs_) +
                   ": every subscriber of the message waits for it; do lengthy work on a thread "
                   "of your own");
  }
  for (const CallRecord* call : calls) CheckCall(*call);
}

void CallChecks::CheckCall(const CallRecord& call) {
  if (call.runtimeCheckReports.load() != 0) {
    book_.Find(call.subscriber, Check::kRuntimeChecks,
               call.delivery + ": the module raised " +
                   std::to_string(call.runtimeCheckReports.load()) +
                   " runtime-check report(s) during ProcessMessage: a call broke a rule the "
                   "module checks (each is reported once per process); in a host each report "
                   "is the structured exception 0x42849FD0, which ends a host that does not "
                   "handle it");
  }
  // The returned code is judged just for calls with an empty abandonedBy.
  if (call.abandonedBy.empty() && zel::Failed(call.returned)) {
    book_.Find(call.subscriber, Check::kFailureReturned,
               call.delivery + ": ProcessMessage returned " + client::Described(call.returned) +
                   ", which the module ignores: a subscriber answers through the processing "
                   "result (CorvidProcessingEventResult) and returns 0x00000000");
  }
}

}  // namespace workbench
