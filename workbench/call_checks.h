// What one module subscriber's calls of a delivery show beyond the findings of the stand-ins
// they used: a 99th percentile above --slow-ms, runtime-check reports raised during a call, a
// failure returned (warnings but the reports).
#pragma once

#include <vector>

#include "workbench/deliveries.h"
#include "workbench/traced_view.h"

namespace workbench {

class CallChecks {
 public:
  CallChecks(TraceBook& book, const DeliverySource& source, unsigned slowMs)
      : book_(book), source_(source), slowMs_(slowMs) {}

  // calls: one subscriber's, of one message; high: their 99th percentile in milliseconds.
  void Check(const std::vector<const CallRecord*>& calls, double high);

 private:
  void CheckCall(const CallRecord& call);

  TraceBook& book_;
  const DeliverySource& source_;
  const unsigned slowMs_;
};

}  // namespace workbench
