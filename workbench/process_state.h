// The state of the process and of the delivering thread that a subscriber's call must leave as
// it found it: a host's later code runs with it, on Corvid's threads. Taken before a call and
// compared after it: the x87 control word and MXCSR's control bits, the thread's priority, its
// error mode, COM initialisation and locale; the unhandled-exception filter (on Linux the
// handlers of the crash signals), the current directory, the process's error mode and the C
// runtime's locale. What changed is put back, but for COM: a CoUninitialize on the
// subscriber's behalf could end objects it still holds on that thread.
//
// The process-wide state is compared only around a call that ran alone: with several calls
// at once the guard cannot tell whose call changed it. ProcessStateWatch compares it around a
// whole round of calls instead.
//
// The C runtime compared is the workbench's own (msvcrt on Windows, which mingw modules share;
// glibc on Linux): a module with a C runtime of its own changes that one's locale unseen.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "workbench/traced_view.h"

namespace workbench {

struct StateChange {
  Check check;
  std::string what;  // "the x87 control word from 0x037f to 0x007f"
  bool restored;     // false: left as the call left it
};

class StateGuard {
 public:
  StateGuard();
  StateGuard(const StateGuard&) = delete;
  StateGuard& operator=(const StateGuard&) = delete;
  ~StateGuard();

  // Once, after the call: what it changed, each put back where it can be.
  std::vector<StateChange> Compare();

  struct Snapshot;

 private:
  std::unique_ptr<Snapshot> before_;
  uint64_t generation_ = 0;
  bool startedAlone_ = false;
  bool compared_ = false;
};

// The process-wide state around something that makes many calls at once.
class ProcessStateWatch {
 public:
  ProcessStateWatch();
  ProcessStateWatch(const ProcessStateWatch&) = delete;
  ProcessStateWatch& operator=(const ProcessStateWatch&) = delete;
  ~ProcessStateWatch();

  std::vector<StateChange> Compare();

 private:
  std::unique_ptr<StateGuard::Snapshot> before_;
};

// "changed the x87 control word from 0x037f to 0x007f and left it so: ..." for the changes of
// one check, joined.
std::string StateChangeWords(const std::vector<StateChange>& changes);

}  // namespace workbench
