// The host's balance at the end of a workbench run: blocks of the host allocator still
// outstanding are blamed on the module subscribers called in the first round after which more
// were outstanding than before it; what the subscribers' own findings explain (the blocks and
// trace buffers they were lent and left) is not reported again.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "sim/host.h"
#include "workbench/call_log.h"
#include "workbench/lent_services.h"
#include "workbench/module_subscribers.h"

namespace workbench {

class BalanceChecks {
 public:
  BalanceChecks(sim::Host& host, ModuleSubscribers& subscribers, const CallLog& log,
                unsigned repeat)
      : host_(host), subscribers_(subscribers), log_(log), repeat_(repeat) {}

  // Around each round of a message's deliveries.
  void RoundBegins();
  void RoundEnded(const std::string& deliveries, unsigned repeat);
  // What the subscribers left of what they were lent, already reported as their findings.
  void Attribute(const LentServices::Left& left);
  // In place of the host's balance report, at the end of the run.
  void Report();

 private:
  void ReportOutstandingBlocks(int64_t blocks);
  std::string WithoutAttributedLines(const std::string& why) const;

  sim::Host& host_;
  ModuleSubscribers& subscribers_;
  const CallLog& log_;
  const unsigned repeat_;
  int64_t blocksBefore_ = 0;  // of the current round
  size_t firstCall_ = 0;      // of the current round
  bool blocksGrew_ = false;
  std::vector<size_t> blocksCallers_;  // module subscribers called in that round
  std::string blocksWhen_;
  int64_t attributedBlocks_ = 0, attributedBuffers_ = 0;
};

}  // namespace workbench
