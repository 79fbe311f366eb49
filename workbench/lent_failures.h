// The lent-call sweep's side inside a run: each call a module subscriber makes that a host can
// fail (an allocation or reallocation through the lent allocator, a trace buffer's reserve or
// growth, a lookup of a host service, an item's GetIo) is numbered in the order made. With the
// sweep listing, each is printed ("Failable call 3: ..."); with a call to fail, that one call
// fails as a host's would, and a line names it.
#pragma once

#include <stdint.h>

#include <string>

namespace workbench {

// -1: no sweep in this process (the default); 0: number and list every failable call;
// k > 0: fail the k-th.
void ArmLentFailures(int64_t target);

// Before a failable call, what it is ("an allocation of 16 bytes through the host's
// allocator"): true when this one is to fail.
bool FailLentCall(const std::string& what);

// True once this process failed its call (then the run's other checks follow what the
// subscriber did with the failure).
bool LentCallFailed();

}  // namespace workbench
