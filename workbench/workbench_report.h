// What the workbench prints of a run: each module subscriber's calls of a delivery (equal
// calls once) and the time they took, the findings as PROBLEM and WARNING lines (each
// finding's first occurrence for its subscriber and check; the summary counts them all), the
// calls made outside any delivery, the trace lines and the summary.
#pragma once

#include <string>
#include <vector>

#include "sim/host.h"
#include "workbench/call_log.h"
#include "workbench/deliveries.h"
#include "workbench/module_subscribers.h"
#include "workbench/traced_view.h"
#include "workbench/workbench.h"

namespace workbench {

// "12.345 ms"
std::string Milliseconds(double value);

class WorkbenchReport {
 public:
  WorkbenchReport(TraceBook& book, ModuleSubscribers& subscribers, const CallLog& log,
                  const DeliverySource& source, const WorkbenchOptions& options)
      : book_(book), subscribers_(subscribers), log_(log), source_(source), options_(options) {}

  // One subscriber's calls of a delivery: what each did, equal calls once.
  void PrintCalls(const std::vector<const CallRecord*>& calls) const;
  // Their median and 99th percentile; returns the 99th percentile.
  double PrintTiming(const std::vector<const CallRecord*>& calls) const;
  void PrintFindings();
  // Findings that are problems taken so far, each time, also those not printed again.
  int ProblemFindings() const { return problemFindings_; }
  void PrintOutsideSteps();
  // From several threads at once the lines come in no order: each distinct one with its count.
  void ReportTraceLines(const sim::Host& host) const;
  void PrintSummary() const;

 private:
  std::string Rendered(const CallRecord& call) const;

  TraceBook& book_;
  ModuleSubscribers& subscribers_;
  const CallLog& log_;
  const DeliverySource& source_;
  const WorkbenchOptions& options_;
  int warnings_ = 0;
  int problemFindings_ = 0;
};

}  // namespace workbench
