/*
 * Guards a stretch of test code with a second thread that waits up to 10 seconds for the
 * destructor's event, and otherwise records the current step as failed, prints the summary and
 * exits with 1.
 */
#include "watchdog.h"

namespace {
constexpr uint32_t kWatchdogMilliseconds = 10000;
}  // namespace

Watchdog::Watchdog(Checks& checks, const char* program) : checks_(checks), program_(program) {
  done_ = CreateEventW(nullptr, 1, 0, nullptr);
  if (done_ == nullptr) Abort("CreateEventW failed");
  thread_ = CreateThread(nullptr, 0, &Watch, this, 0, nullptr);
  if (thread_ == nullptr) Abort("CreateThread failed");
}

Watchdog::~Watchdog() {
  SetEvent(done_);
  // The thread still reads done_ and step_, so it must end before they go.
  WaitForSingleObject(thread_, win32::kInfinite);
  CloseHandle(thread_);
  CloseHandle(done_);
}

uint32_t __stdcall Watchdog::Watch(void* parameter) {
  auto& self = *static_cast<Watchdog*>(parameter);
  if (WaitForSingleObject(self.done_, kWatchdogMilliseconds) == win32::kWaitObject0) return 0;
  self.checks_.That(Text(self.step_).Add(": returned within 10 s"), false,
                    "still waiting: the plug-in's lock is held");
  self.checks_.PrintSummary(self.program_);
  ExitProcess(1);
}
