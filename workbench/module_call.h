// One ProcessMessage of a module subscriber as the workbench makes it: through a traced view,
// with the key lent on a page of its own, the watchdog and the crash note armed and the
// module's runtime-check reports counted for the call; an exception that leaves it is caught
// and reported, and the time it took, less the stand-ins' own, recorded.
#pragma once

#include <stddef.h>

#include <functional>
#include <string>
#include <vector>

#include "hdcorvid/plugin.h"
#include "workbench/call_log.h"
#include "workbench/fault_guards.h"
#include "workbench/key_pages.h"
#include "workbench/process_state.h"
#include "workbench/traced_view.h"
#include "workbench/watchdog.h"
#include "workbench/workbench.h"

namespace workbench {

class ModuleCall {
 public:
  // flushFindings: prints the findings so far, before a run that cannot go on ends.
  ModuleCall(TraceBook& book, CallLog& log, KeyPages& keys, Watchdog& watchdog,
             const WorkbenchOptions& options, std::function<void()> flushFindings)
      : book_(book),
        log_(log),
        keys_(keys),
        watchdog_(watchdog),
        options_(options),
        flushFindings_(std::move(flushFindings)) {}

  // On the delivering thread; name: the subscriber's, for the lines of a hang or a crash.
  zel::ResultCode Make(size_t index, const std::string& name, hdcorvid::IMessageSubscriber* user,
                       const hdcorvid::MessageKey* key, hdcorvid::IPropertyContainer* view);

 private:
  void ReportStateChanges(const CallRecord& call, const std::vector<StateChange>& changes);
  zel::ResultCode Guarded(hdcorvid::IMessageSubscriber* user, const hdcorvid::MessageKey* key,
                          CallRecord& call);
  zel::ResultCode CatchingCpp(hdcorvid::IMessageSubscriber* user, const hdcorvid::MessageKey* key,
                              CallRecord& call);
#if defined(_WIN32) && defined(__i386__)
  // The structured exception raised at address that left the call.
  zel::ResultCode Caught(CallRecord& call, uint32_t raised, const CaughtDetails& details);
  // Without its guard page the thread's next overflow would end it unexplained: the run ends.
  [[noreturn]] void EndAfterStackOverflow();
#endif

  TraceBook& book_;
  CallLog& log_;
  KeyPages& keys_;
  Watchdog& watchdog_;
  const WorkbenchOptions& options_;
  const std::function<void()> flushFindings_;
};

}  // namespace workbench
