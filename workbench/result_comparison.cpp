/*
 * Groups the calls for one message by subscriber, tallies the distinct results of each group and
 * reports a group with two or more. Since the groups sit in a map, findings come out in order of
 * subscriber index.
 */
#include "workbench/result_comparison.h"

#include <map>
#include <optional>
#include <utility>

namespace workbench {
namespace {

// A vector rather than a map, so results are listed in the order they were first seen.
typedef std::vector<std::pair<std::optional<int32_t>, unsigned>> Tally;

Tally Tallied(const std::vector<const CallRecord*>& calls) {
  Tally tally;
  for (const CallRecord* call : calls) {
    if (!call->abandonedBy.empty()) continue;
    // An unset result is a value of its own here, different from 0: the results 1, 1, none, 1
    // tally as 1 three times and none once.
    auto seen = tally.begin();
    while (seen != tally.end() && seen->first != call->resultSet) ++seen;
    if (seen == tally.end()) {
      tally.emplace_back(call->resultSet, 1);
    } else {
      ++seen->second;
    }
  }
  return tally;
}

std::string Rendered(const Tally& tally) {
  std::string text;
  for (const auto& [result, count] : tally) {
    text += (text.empty() ? "" : ", ") + (result ? std::to_string(*result) : "none") + " (" +
            std::to_string(count) + (count == 1 ? " call)" : " calls)");
  }
  return text;
}

}  // namespace

std::vector<Finding> CompareResults(const std::vector<const CallRecord*>& calls,
                                    const std::vector<const scenarios::SubscriberDef*>& definitions,
                                    const std::string& words) {
  std::map<size_t, std::vector<const CallRecord*>> bySubscriber;
  for (const CallRecord* call : calls) bySubscriber[call->subscriber].push_back(call);
  std::vector<Finding> findings;
  for (const auto& [subscriber, own] : bySubscriber) {
    // A subscriber index beyond the definitions has no may-vary to consult, so its results are
    // compared.
    if (subscriber < definitions.size() && definitions[subscriber]->mayVary) continue;
    const Tally tally = Tallied(own);
    // Also covers an empty tally, when every call was abandoned.
    if (tally.size() < 2) continue;
    findings.push_back({subscriber, Check::kResultVaries,
                        words +
                            ": the result it set differs between deliveries of the same "
                            "message: " +
                            Rendered(tally) +
                            "; a result that depends on shared state or timing (declare may-vary "
                            "in its subscriber block if that is meant)"});
  }
  return findings;
}

}  // namespace workbench
