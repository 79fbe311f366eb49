// Ends the process with a FAIL line and the summary when a step it guards does not return in
// time (a wait for a lock that is never left), long before CTest's timeout.
#pragma once

#include "checks.h"
#include "freestanding.h"
#include "text.h"

class Watchdog {
 public:
  Watchdog(Checks& checks, const char* program);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Names the step that runs from now on.
  void Step(const Text& what) { step_ = what; }

 private:
  static uint32_t __stdcall Watch(void* parameter);

  Checks& checks_;
  const char* program_;
  Text step_;
  win32::Handle done_;
  win32::Handle thread_;
};
