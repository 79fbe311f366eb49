// Every ProcessMessage call of the module subscribers in a run, in the order they began. The
// records are kept to the end of the run: stand-ins refer to them. Calls begin on the
// delivering threads: every operation is guarded.
#pragma once

#include <stddef.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "scenario/scenario.h"
#include "workbench/deliveries.h"
#include "workbench/traced_view.h"
#include "workbench/workbench.h"

namespace workbench {

class CallLog {
 public:
  CallLog(const DeliverySource& source, const WorkbenchOptions& options)
      : source_(source), options_(options) {}

  // A new call of subscriber index, in the calling thread's delivery.
  CallRecord& NewCall(size_t index);
  size_t Count() const;
  unsigned CallsOf(size_t index) const;
  // The calls from first on, in the order subscriber, repeat, thread.
  std::vector<const CallRecord*> Since(size_t first) const;
  // Runtime-check reports raised during the calls.
  int RuntimeCheckReports() const;

 private:
  // "the delivery of line 12 (33, 1)[, repeat R][, thread T]"
  std::string Describe(const DeliveryOnThread& delivery) const;

  const DeliverySource& source_;
  const WorkbenchOptions& options_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<CallRecord>> calls_;
};

}  // namespace workbench
