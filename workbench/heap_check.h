// Whether the heaps of this process are still whole: a subscriber that writes beyond a block,
// frees one twice or writes into one after its free corrupts a heap without a fault of its
// own, and the process faults later, somewhere else. The workbench looks after each round of
// deliveries, so that the round that did it is named.
#pragma once

namespace workbench {

// Windows: every heap of the process (GetProcessHeaps) passes HeapValidate. Elsewhere there is
// no such check (glibc's malloc finds some of it itself, and aborts): always true.
bool HeapsIntact();

}  // namespace workbench
