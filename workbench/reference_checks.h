// The module subscribers' reference counts: where each first moved during the deliveries, and
// whether each is back where it was before Subscribe at the end, so that the workbench's own
// reference is the last.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "workbench/module_subscribers.h"
#include "workbench/traced_view.h"

namespace workbench {

class ReferenceChecks {
 public:
  ReferenceChecks(TraceBook& book, ModuleSubscribers& subscribers)
      : book_(book), subscribers_(subscribers) {}

  // Each subscriber's count now; none for one that was not made or is gone.
  std::vector<std::optional<uint32_t>> ProbeAll();
  // The counts that moved since before did so during deliveries.
  void NoteChanges(const std::string& deliveries,
                   const std::vector<std::optional<uint32_t>>& before);
  // After the plug-in's last Release: each count back where it was, then the workbench's own
  // reference given back, which must destroy the subscriber.
  void CheckFinalCounts();
  // The count reached 0 at the module's Release, while the workbench still held its own.
  void ReleasedTooOften(size_t index);

 private:
  void CheckFinalCount(size_t index);

  TraceBook& book_;
  ModuleSubscribers& subscribers_;
};

}  // namespace workbench
