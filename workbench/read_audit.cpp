/*
 * Counts what subscribers read and turns reads that cannot work into findings with a suggested
 * replacement. The constructor derives the known leaf paths and resolvable names from the
 * scenario; the Note calls then add to per-subscriber maps keyed by path or name. Findings holds
 * those maps against the known sets and each subscriber's mayMiss list, with EditDistance and
 * Nearest supplying the suggestion, while SummaryOf prints the bare counts. One mutex guards the
 * maps, and the private helpers expect their caller to hold it.
 */
#include "workbench/read_audit.h"

#include <algorithm>
#include <utility>

#include "client/subscriber_variant.h"
#include "scenario/report.h"

namespace workbench {

using scenarios::FieldDef;
using scenarios::FieldKind;
using scenarios::MessageDef;
using scenarios::Scenario;
using scenarios::StructureDef;

namespace {

// Goes depth first, lengthening the prefix at each nested field: "site" passes on "site.", under
// which "name" becomes "site.name". Opaque fields yield no path. The recursion ends only if no
// structure contains itself, directly or through others.
void AddLeafPaths(const Scenario& scenario, const StructureDef& structure,
                  const std::string& prefix, std::vector<std::string>* paths) {
  for (const FieldDef& field : structure.fields) {
    const std::string path = prefix + field.name;
    if (field.kind == FieldKind::kNested) {
      AddLeafPaths(scenario, scenario.structures[field.nested], path + ".", paths);
    } else if (field.kind != FieldKind::kOpaque) {
      paths->push_back(path);
    }
  }
}

// Names are kept in EscapedText form, the form also used for mayMiss, so a name given to
// NotePropertyRead must be written the same way to match.
std::vector<std::string> ResolvableNames(const Scenario& scenario) {
  std::vector<std::string> names;
  for (const scenarios::ResolutionDef& resolution : scenario.resolutions) {
    const std::string name = client::EscapedText(resolution.name.data(), resolution.name.size());
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

// The plural follows the number of reads, not of successes: "1 of 1 read succeeded", "0 of 3 reads
// succeeded".
std::string Counted(unsigned succeeded, unsigned reads) {
  return std::to_string(succeeded) + " of " + std::to_string(reads) + " read" +
         (reads == 1 ? "" : "s") + " succeeded";
}

std::string DeliveryOf(const MessageDef& message) {
  return "the delivery of line " + std::to_string(message.line) + " " +
         scenarios::KeyText({message.messageClass, message.messageId});
}

std::string Suggestion(const std::string& nearest, const char* none) {
  return nearest.empty() ? none : "did you mean `" + nearest + "`?";
}

}  // namespace

// Keeps one row of the distance table: after round i, row[j] is the distance from the first i
// characters of from to the first j of to. For "ab" to "b" the row goes from 0 1 to 1 1 to 2 1, so
// the answer is 1. Characters are single bytes, and an empty argument gives the length of the
// other.
size_t EditDistance(const std::string& from, const std::string& to) {
  std::vector<size_t> row(to.size() + 1);
  for (size_t j = 0; j <= to.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= from.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= to.size(); ++j) {
      // Saved before row[j] is overwritten, because the next column needs the old value as its
      // diagonal.
      const size_t above = row[j];
      const size_t substitution = diagonal + (from[i - 1] == to[j - 1] ? 0 : 1);
      row[j] = std::min({above + 1, row[j - 1] + 1, substitution});
      diagonal = above;
    }
  }
  return row[to.size()];
}

std::string Nearest(const std::string& text, const std::vector<std::string>& candidates) {
  std::string best;
  size_t bestDistance = 0;
  for (const std::string& candidate : candidates) {
    const size_t distance = EditDistance(text, candidate);
    // An empty best marks that no candidate was taken yet. The strict comparison keeps the earlier
    // of two equally near ones, and there is no upper limit, so even a distant candidate is
    // suggested.
    if (best.empty() || distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
    }
  }
  return best;
}

std::vector<std::string> LeafPaths(const Scenario& scenario) {
  std::vector<std::string> paths;
  // Each structure serves as a root in turn, so the leaf of a nested type is listed both as
  // "site.name" and as "name". Repeats are dropped at their later places, and the order that
  // remains settles ties in Nearest.
  for (const StructureDef& structure : scenario.structures) {
    AddLeafPaths(scenario, structure, "", &paths);
  }
  std::vector<std::string> once;
  for (const std::string& path : paths) {
    if (std::find(once.begin(), once.end(), path) == once.end()) once.push_back(path);
  }
  return once;
}

// holdable_ is built from leafPaths_, so leafPaths_ must stay declared before it in the class:
// members are initialised in declaration order. The vector keeps the order for suggestions, the
// set answers lookups.
ReadAudit::ReadAudit(const Scenario& scenario)
    : leafPaths_(LeafPaths(scenario)),
      holdable_(leafPaths_.begin(), leafPaths_.end()),
      resolvable_(ResolvableNames(scenario)) {}

// Call with mutex_ held, and do not keep the reference beyond the lock, since a later resize may
// move the entries. A first read by subscriber 2 makes three entries, the first two empty.
ReadAudit::SubscriberReads& ReadAudit::Of(size_t subscriber) {
  if (reads_.size() <= subscriber) reads_.resize(subscriber + 1);
  return reads_[subscriber];
}

void ReadAudit::NoteFieldRead(size_t subscriber, size_t message, const std::string& path,
                              const std::string& leaf) {
  std::lock_guard<std::mutex> lock(mutex_);
  PathReads& reads = Of(subscriber).paths[path];
  ++reads.counts.reads;
  if (leaf.empty()) return;
  ++reads.counts.succeeded;
  // emplace does nothing when the kind is already present, so the message noted first for that
  // kind remains the one reported.
  reads.leaves.emplace(leaf, message);
}

void ReadAudit::NotePropertyRead(size_t subscriber, const std::string& name, bool succeeded) {
  std::lock_guard<std::mutex> lock(mutex_);
  Counts& counts = Of(subscriber).names[name];
  ++counts.reads;
  if (succeeded) ++counts.succeeded;
}

// A path the subscriber wrote in a form other than names (an id form such as 0x4:1) is held
// by the structures when a read of it succeeded.
void ReadAudit::PathFindings(size_t subscriber, const std::vector<MessageDef>& messages,
                             const std::set<std::string>& mayMiss,
                             std::vector<Finding>* findings) const {
  for (const auto& [path, reads] : reads_[subscriber].paths) {
    const std::string read = "GetValue(\"" + path + "\")";
    // Reported only if no read succeeded, no structure holds the path and the subscriber did not
    // declare it as one it may miss. A path that is held but failed each time shows up in the
    // summary alone.
    if (reads.counts.succeeded == 0 && holdable_.count(path) == 0 && mayMiss.count(path) == 0) {
      findings->push_back(
          {subscriber, Check::kUnreadablePath,
           read + " can never succeed (" + Counted(0, reads.counts.reads) +
               "): no structure type of the scenario holds the path `" + path + "`; " +
               Suggestion(Nearest(path, leafPaths_), "the scenario has no leaf field at all")});
    }
    // Kinds are recorded on success only, so a path reported above never reaches the second
    // finding. mayMiss has no say in this one.
    if (reads.leaves.size() < 2) continue;
    std::string kinds;
    for (const auto& [leaf, message] : reads.leaves) {
      // The stored index must refer to the same message list that was in use when the read was
      // noted. Kinds appear in the map's alphabetical order, not in the order read.
      kinds += (kinds.empty() ? "" : ", ") + leaf + " in " + DeliveryOf(messages[message]);
    }
    findings->push_back({subscriber, Check::kLeafKinds,
                         read + " read different kinds of value: " + kinds +
                             "; a subscriber that expects one of them misreads the others"});
  }
}

void ReadAudit::NameFindings(size_t subscriber, const std::set<std::string>& mayMiss,
                             std::vector<Finding>* findings) const {
  for (const auto& [name, counts] : reads_[subscriber].names) {
    const bool resolvable =
        std::find(resolvable_.begin(), resolvable_.end(), name) != resolvable_.end();
    // One success is enough to clear a name, even if no resolve line gives it.
    if (counts.succeeded != 0 || resolvable || mayMiss.count(name) != 0) continue;
    findings->push_back(
        {subscriber, Check::kUnresolvedName,
         "the context property \"" + name + "\" never resolves (" + Counted(0, counts.reads) +
             "): no resolve line of the scenario names it; " +
             Suggestion(Nearest(name, resolvable_), "the scenario resolves no name at all")});
  }
}

std::vector<Finding> ReadAudit::Findings(
    const std::vector<MessageDef>& messages,
    const std::vector<const scenarios::SubscriberDef*>& definitions) const {
  // Held across both helpers, which therefore must not lock: a std::mutex cannot be taken twice by
  // one thread.
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Finding> findings;
  for (size_t subscriber = 0; subscriber < reads_.size(); ++subscriber) {
    std::set<std::string> mayMiss;
    // A subscriber index beyond the definitions gets an empty mayMiss set, so nothing is excused
    // for it.
    if (subscriber < definitions.size()) {
      for (const scenarios::Text16& text : definitions[subscriber]->mayMiss) {
        mayMiss.insert(client::EscapedText(text.data(), text.size()));
      }
    }
    PathFindings(subscriber, messages, mayMiss, &findings);
    NameFindings(subscriber, mayMiss, &findings);
  }
  return findings;
}

std::vector<std::string> ReadAudit::SummaryOf(size_t subscriber) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> lines;
  // reads_ grows only when a read is noted, so a subscriber that read nothing may have no entry;
  // it gets no lines.
  if (subscriber >= reads_.size()) return lines;
  for (const auto& [path, reads] : reads_[subscriber].paths) {
    lines.push_back("read `" + path + "`: " + Counted(reads.counts.succeeded, reads.counts.reads));
  }
  for (const auto& [name, counts] : reads_[subscriber].names) {
    lines.push_back("read the context property \"" + name +
                    "\": " + Counted(counts.succeeded, counts.reads));
  }
  return lines;
}

}  // namespace workbench
