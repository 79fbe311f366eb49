/*
 * Compares each module subscriber's reference count with the one stored as created, and books
 * differences as findings. NoteChanges has to run during the deliveries, because the final
 * messages quote the firstChange it leaves behind. The final check probes before it gives back the
 * workbench's own reference, so the count it reports still includes that one.
 */
#include "workbench/reference_checks.h"

namespace workbench {
namespace {

// What a count left other than it was means, and what to fix.
std::string CountWords(uint32_t now, uint32_t was) {
  if (now > was) {
    return std::to_string(now - was) +
           " reference(s) it took (AddRef, or QueryInterface giving itself) were never given "
           "back: pair each with a Release";
  }
  // The caller has ruled out equal counts, so extra is at least 1 here: now 1 and was 3 give 2.
  const uint32_t extra = was - now;
  return std::string(extra == 1 ? "it was released once too often"
                                : "it was released " + std::to_string(extra) + " times too often") +
         ": a Release without its AddRef (the reference a call lends is not the callee's to "
         "release)";
}

}  // namespace

std::vector<std::optional<uint32_t>> ReferenceChecks::ProbeAll() {
  std::vector<std::optional<uint32_t>> counts;
  for (size_t i = 0; i < subscribers_.size(); ++i) {
    SubscriberAdapter* adapter = subscribers_[i].adapter.get();
    // The empty entry keeps positions equal to subscriber indexes, which NoteChanges relies on.
    counts.push_back(adapter != nullptr ? adapter->Probe() : std::nullopt);
  }
  return counts;
}

void ReferenceChecks::NoteChanges(const std::string& deliveries,
                                  const std::vector<std::optional<uint32_t>>& before) {
  const std::vector<std::optional<uint32_t>> after = ProbeAll();
  for (size_t i = 0; i < subscribers_.size(); ++i) {
    // Both lists must cover the same subscribers. A count that turned into none differs as well;
    // once firstChange holds text, later changes leave it alone.
    if (after[i] != before[i] && subscribers_[i].firstChange.empty()) {
      subscribers_[i].firstChange = deliveries;
    }
  }
}

void ReferenceChecks::CheckFinalCounts() {
  for (size_t i = 0; i < subscribers_.size(); ++i) CheckFinalCount(i);
}

void ReferenceChecks::CheckFinalCount(size_t index) {
  SubscriberAdapter* adapter = subscribers_[index].adapter.get();
  if (adapter == nullptr) return;
  if (adapter->gone()) {
    subscribers_.KeepLoaded();  // the subscriber destroyed itself early: nothing says how
    return;
  }
  const uint32_t created = subscribers_[index].created;
  // The dereference relies on the returns above, which sort out subscribers that were not made or
  // are gone.
  const uint32_t now = *adapter->Probe();
  if (now != created) {
    std::string what = "after Unsubscribe: its reference count is " + std::to_string(now) +
                       ", it was " + std::to_string(created) + " before Subscribe; " +
                       CountWords(now, created);
    if (!subscribers_[index].firstChange.empty()) {
      what += "; the count first changed during " + subscribers_[index].firstChange;
    }
    book_.Find(index, Check::kReferences, what);
  }
  const uint32_t last = adapter->ReleaseOwn();
  if (last == 0) return;
  subscribers_.KeepLoaded();
  // Created 2 and now 2 leave 1 after the last Release, which is reported here. Created 1 and now
  // 2 also leave 1, but that mismatch already has its finding.
  if (now == created) {
    book_.Find(index, Check::kNeverDestroyed,
               "at its last Release (the workbench's, after Unsubscribe): its count became " +
                   std::to_string(last) +
                   ", not 0, so it is never destroyed; a subscriber starts with one reference "
                   "(the caller's) and destroys itself when its count reaches 0");
  }
}

void ReferenceChecks::ReleasedTooOften(size_t index) {
  book_.Find(index, Check::kReferences,
             "at the module's Release (Unsubscribe): its count reached 0 while the workbench "
             "still held the reference it was created with: it was released once too often, "
             "a Release without its AddRef" +
                 (subscribers_[index].firstChange.empty()
                      ? std::string()
                      : "; the count first changed during " + subscribers_[index].firstChange));
}

}  // namespace workbench
