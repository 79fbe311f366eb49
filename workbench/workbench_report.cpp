#include "workbench/workbench_report.h"

#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <map>
#include <utility>

#include "scenario/report.h"
#include "workbench/check_names.h"
#include "workbench/run_record.h"
#include "workbench/traced_view.h"

namespace workbench {
namespace {

using scenarios::MessageDef;

// The value at rank ceil(fraction x count) of the sorted values (nearest rank).
double Percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  size_t rank = static_cast<size_t>(std::ceil(fraction * static_cast<double>(values.size())));
  rank = std::min(std::max<size_t>(rank, 1), values.size());
  return values[rank - 1];
}

}  // namespace

std::string Milliseconds(double value) {
  char text[32];
  snprintf(text, sizeof text, "%.3f ms", value);
  return text;
}

void WorkbenchReport::PrintCalls(const std::vector<const CallRecord*>& calls) const {
  const std::string& name = subscribers_.Name(calls.front()->subscriber);
  std::vector<std::pair<std::string, size_t>> distinct;
  for (const CallRecord* call : calls) {
    const std::string block = Rendered(*call);
    auto same = std::find_if(distinct.begin(), distinct.end(),
                             [&](const auto& entry) { return entry.first == block; });
    if (same == distinct.end()) {
      distinct.emplace_back(block, 1);
    } else {
      ++same->second;
    }
  }
  for (const auto& [block, count] : distinct) {
    if (calls.size() > 1 && distinct.size() == 1) {
      printf("  %s: %u calls, all alike:\n", name.c_str(), static_cast<unsigned>(count));
    } else if (calls.size() > 1) {
      printf("  %s: %u of %u calls:\n", name.c_str(), static_cast<unsigned>(count),
             static_cast<unsigned>(calls.size()));
    }
    fputs(block.c_str(), stdout);
  }
}

std::string WorkbenchReport::Rendered(const CallRecord& call) const {
  const std::vector<MessageDef>& messages = source_.Messages();
  const std::string prefix = "  " + subscribers_.Name(call.subscriber) + ": ";
  const MessageDef& message = messages[std::min(call.message, messages.size() - 1)];
  const std::string head =
      "ProcessMessage" + scenarios::KeyText({message.messageClass, message.messageId});
  std::string block;
  if (book_.tracing()) {
    block += prefix + head + "\n";
    for (const std::string& step : call.steps) block += prefix + step + "\n";
  }
  std::string outcome =
      call.resultSet ? "set the result to " + std::to_string(*call.resultSet) : "set no result";
  outcome += call.abandonedBy.empty() ? ", returned " + scenarios::Described(call.returned)
                                      : ", left by " + call.abandonedBy;
  return block + prefix + (book_.tracing() ? "" : head + ": ") + outcome + "\n";
}

double WorkbenchReport::PrintTiming(const std::vector<const CallRecord*>& calls) const {
  std::vector<double> times;
  for (const CallRecord* call : calls) times.push_back(call->milliseconds);
  const std::string& name = subscribers_.Name(calls.front()->subscriber);
  const double median = Percentile(times, 0.5), high = Percentile(times, 0.99);
  if (times.size() == 1) {
    printf("  %s: ProcessMessage took %s\n", name.c_str(), Milliseconds(median).c_str());
  } else {
    printf("  %s: ProcessMessage took %s (median), %s (99th percentile) over %u calls\n",
           name.c_str(), Milliseconds(median).c_str(), Milliseconds(high).c_str(),
           static_cast<unsigned>(times.size()));
  }
  return high;
}

void WorkbenchReport::PrintFindings() {
  for (const Finding& finding : book_.TakeFindings()) {
    if (!IsWarning(finding.check) || options_.strict) ++problemFindings_;
    if (subscribers_[finding.subscriber].found[finding.check]++ != 0) continue;
    const std::string line = subscribers_.Name(finding.subscriber) + ", " + finding.what;
    TagNextFinding(subscribers_.Name(finding.subscriber), CheckName(finding.check));
    if (!IsWarning(finding.check)) {
      scenarios::Expect(false, line);
    } else if (options_.strict) {
      scenarios::Expect(false, line + " (a warning, a problem under --strict)");
    } else {
      ++warnings_;
      printf("WARNING: %s\n", line.c_str());
    }
  }
}

void WorkbenchReport::PrintOutsideSteps() {
  const std::vector<std::string> steps = book_.TakeOutsideSteps();
  if (steps.empty()) return;
  puts("Calls through the stand-ins outside any delivery:");
  for (const std::string& step : steps) printf("  %s\n", step.c_str());
}

void WorkbenchReport::ReportTraceLines(const sim::Host& host) const {
  if (options_.threads == 1) return scenarios::ReportTraceLines(host);
  std::map<std::string, size_t> counts;
  for (const sim::TraceLine& line : host.tracer.Lines()) {
    ++counts["[" + std::to_string(line.level) + "] " + line.text];
  }
  printf("Trace lines received by the host, each distinct one with its count:%s\n",
         counts.empty() ? " none" : "");
  for (const auto& [line, count] : counts) {
    printf("  %s (%u times)\n", line.c_str(), static_cast<unsigned>(count));
  }
}

void WorkbenchReport::PrintSummary() const {
  puts("\n== Workbench summary");
  for (size_t i = 0; i < subscribers_.size(); ++i) {
    std::string found;
    for (const auto& [check, count] : subscribers_[i].found) {
      found += (found.empty() ? "" : ", ") + std::string(CheckName(check)) + " (" +
               std::to_string(count) + ")";
    }
    printf("  %s: %u call(s); %s\n", subscribers_.Name(i).c_str(), log_.CallsOf(i),
           found.empty() ? "nothing found" : ("found: " + found).c_str());
  }
  if (warnings_ != 0) printf("Warnings: %d (--strict makes them problems)\n", warnings_);
}

}  // namespace workbench
