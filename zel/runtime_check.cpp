/*
 * Raises one report per failing check site and links reported sites into a lock-free list, from
 * which tests re-arm them.
 */
#include "zel/runtime_check.h"

#include <atomic>

#include "zel/system/platform.h"

namespace zel {
namespace {

// Sites that have reported, for testing::ResetCheckSites.
std::atomic<CheckSite*> reportedSites{nullptr};

void RememberReportedSite(CheckSite& site) noexcept {
  CheckSite* head = reportedSites.load();
  do {
    site.nextReported = head;
  } while (!reportedSites.compare_exchange_weak(head, &site));
}

}  // namespace

void FailCheck(CheckSite& site) noexcept {
  // Only the caller that turns 0 into 1 goes on; linking a site twice could loop the list.
  if (platform::AtomicExchange(&site.reported, 1) != 0) return;
  RememberReportedSite(site);
  platform::RaiseRuntimeCheckReport();
}

namespace testing {

void ResetCheckSites() noexcept {
  CheckSite* site = reportedSites.exchange(nullptr);
  while (site != nullptr) {
    CheckSite* next = site->nextReported;
    site->nextReported = nullptr;
    // Cleared last, because the site may then report again and rewrite nextReported.
    platform::AtomicExchange(&site->reported, 0);
    site = next;
  }
}

}  // namespace testing
}  // namespace zel
