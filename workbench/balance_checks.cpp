/*
 * Finds blocks and host objects still outstanding at the end of a run and ties the blocks to the
 * subscribers that were called when the count first grew. RoundBegins notes the block count and
 * the place in the call log, and RoundEnded compares against both, so the two must enclose the
 * same deliveries. Attribute adds up what other findings already account for. Report comes last
 * and raises findings only for the remainder, so that nothing is reported twice.
 */
#include "workbench/balance_checks.h"

#include <stdio.h>

#include <algorithm>

#include "scenario/report.h"
#include "workbench/check_names.h"
#include "workbench/run_record.h"

namespace workbench {

void BalanceChecks::RoundBegins() {
  blocksBefore_ = host_.allocator.OutstandingBlocks();
  firstCall_ = log_.Count();
}

void BalanceChecks::RoundEnded(const std::string& deliveries, unsigned repeat) {
  // Only the first round that ends with more blocks than it began with is kept; later growth does
  // not replace it.
  if (blocksGrew_ || host_.allocator.OutstandingBlocks() <= blocksBefore_) return;
  blocksGrew_ = true;
  std::vector<size_t> callers;
  // Collects each subscriber called in this round once, in the order of its first call.
  for (const CallRecord* call : log_.Since(firstCall_)) {
    if (std::find(callers.begin(), callers.end(), call->subscriber) == callers.end()) {
      callers.push_back(call->subscriber);
    }
  }
  blocksCallers_ = callers;
  // repeat counts from 0 and the text from 1; with a single repeat the number is left out.
  blocksWhen_ = deliveries + (repeat_ > 1 ? ", repeat " + std::to_string(repeat + 1) : "");
}

void BalanceChecks::Attribute(const LentServices::Left& left) {
  attributedBlocks_ += left.blocks;
  attributedBuffers_ += left.buffers;
}

void BalanceChecks::Report() {
  const int64_t blocks = host_.allocator.OutstandingBlocks();
  std::string why;
  const bool balanced = host_.Balanced(&why);
  printf("Host allocator: %lld blocks outstanding; host objects %s\n",
         static_cast<long long>(blocks), balanced ? "balanced" : "NOT balanced");
  // With 5 blocks outstanding and 3 attributed, 2 are reported here.
  if (blocks > attributedBlocks_) ReportOutstandingBlocks(blocks - attributedBlocks_);
  const std::string others = WithoutAttributedLines(why);
  scenarios::Expect(others.empty(), "the simulated host is not balanced: " + others);
}

void BalanceChecks::ReportOutstandingBlocks(int64_t blocks) {
  const std::string count = std::to_string(blocks) + " block(s) of the host allocator were " +
                            "still outstanding at the end of the run";
  if (blocksCallers_.empty()) {
    scenarios::Expect(false, count + ", and no delivery left more than it found");
    return;
  }
  // The log shows who was called, not who kept a block, so every subscriber of that round gets the
  // finding. The tag is set just before the Expect it belongs to.
  for (size_t index : blocksCallers_) {
    ++subscribers_[index].found[Check::kHostBlocks];
    TagNextFinding(subscribers_.Name(index), CheckName(Check::kHostBlocks));
    scenarios::Expect(false, subscribers_.Name(index) + ", " + blocksWhen_ + ": " + count +
                                 "; these were the first deliveries after which more were "
                                 "outstanding than before");
  }
}

// Host::Balanced's lines without the one of the blocks, reported on their own, and the one of
// the trace buffers when the module subscribers' findings named them all.
std::string BalanceChecks::WithoutAttributedLines(const std::string& why) const {
  // Compared as a whole line, so the total must match exactly: with 2 buffers attributed and 3
  // outstanding, the tracer's line stays in the report.
  const std::string buffers =
      "tracer: " + std::to_string(attributedBuffers_) + " buffers outstanding";
  std::string others;
  size_t start = 0;
  while (start < why.size()) {
    size_t end = why.find('\n', start);
    // The last line may lack a newline; its end is then the end of the text, and the step past it
    // ends the loop.
    if (end == std::string::npos) end = why.size();
    const std::string line = why.substr(start, end - start);
    const bool blocks =
        line.rfind("allocator: ", 0) == 0 && line.find(" blocks outstanding") != std::string::npos;
    const bool attributed = attributedBuffers_ != 0 && line == buffers;
    if (!blocks && !attributed && !line.empty()) others += (others.empty() ? "" : "; ") + line;
    start = end + 1;
  }
  return others;
}

}  // namespace workbench
