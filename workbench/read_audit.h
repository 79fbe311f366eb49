// What the module subscribers read during the scenario's own deliveries, held against what the
// scenario can give: a field path that no structure type of the scenario holds reads nothing
// in any message, and a context-property name that no resolve line names never resolves. Both
// fail silently in the subscriber, which then goes on with a default; the audit names them
// with the nearest path or name that exists, and counts every read and its successes.
#pragma once

#include <stddef.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "scenario/scenario.h"
#include "workbench/traced_view.h"

namespace workbench {

// The Levenshtein distance: insertions, deletions and substitutions of one character each.
size_t EditDistance(const std::string& from, const std::string& to);

// Of candidates, the one nearest to text (the first of equal ones); empty when there are none.
std::string Nearest(const std::string& text, const std::vector<std::string>& candidates);

// Every leaf path of the scenario's structure types, by field names ("site.name"), once each.
std::vector<std::string> LeafPaths(const scenarios::Scenario& scenario);

// The audit of one run. The Note calls come from any delivery thread.
class ReadAudit {
 public:
  explicit ReadAudit(const scenarios::Scenario& scenario);
  ReadAudit(const ReadAudit&) = delete;
  ReadAudit& operator=(const ReadAudit&) = delete;

  // A GetValue of path on the view during a delivery of messages[message]; leaf is the kind of
  // value a successful read gave ("Int32"), empty after a failure.
  void NoteFieldRead(size_t subscriber, size_t message, const std::string& path,
                     const std::string& leaf);
  // A GetValue(name, selector) on the view's context properties.
  void NotePropertyRead(size_t subscriber, const std::string& name, bool succeeded);

  // One finding per path no structure holds, per path read as different leaf kinds (a
  // warning) and per name that never resolves; but for the paths and names a subscriber's
  // definition (by the run's subscriber index) says it may miss.
  std::vector<Finding> Findings(
      const std::vector<scenarios::MessageDef>& messages,
      const std::vector<const scenarios::SubscriberDef*>& definitions) const;
  // The summary's lines of a subscriber: what it read and how often each read succeeded.
  std::vector<std::string> SummaryOf(size_t subscriber) const;

 private:
  struct Counts {
    unsigned reads = 0, succeeded = 0;
  };
  struct PathReads {
    Counts counts;
    std::map<std::string, size_t> leaves;  // a leaf kind read, and the first message it came in
  };
  struct SubscriberReads {
    std::map<std::string, PathReads> paths;
    std::map<std::string, Counts> names;
  };

  SubscriberReads& Of(size_t subscriber);
  void PathFindings(size_t subscriber, const std::vector<scenarios::MessageDef>& messages,
                    const std::set<std::string>& mayMiss, std::vector<Finding>* findings) const;
  void NameFindings(size_t subscriber, const std::set<std::string>& mayMiss,
                    std::vector<Finding>* findings) const;

  const std::vector<std::string> leafPaths_;
  const std::set<std::string> holdable_;
  std::vector<std::string> resolvable_;  // the resolve lines' names, once each, in file order
  mutable std::mutex mutex_;
  std::vector<SubscriberReads> reads_;  // by the run's module-subscriber index
};

}  // namespace workbench
