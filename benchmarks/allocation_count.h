// Counts the blocks the program takes while a count is open: process-heap blocks (the
// module's HeapAllocate; on Windows every HeapAlloc call the program makes through its
// import table) and operator new. One thread: nothing else may run while a count is open.
#pragma once

#include <stdint.h>

namespace bench {

struct BlockCounts {
  uint64_t heap;
  uint64_t operatorNew;
};

class BlockCount {
 public:
  BlockCount();
  BlockCount(const BlockCount&) = delete;
  BlockCount& operator=(const BlockCount&) = delete;
  ~BlockCount();

  // The blocks taken since the count was opened.
  BlockCounts Taken() const;
  // False when the heap's blocks cannot be counted on this build.
  bool CountsHeap() const { return countsHeap_; }

 private:
  BlockCounts start_;
  bool countsHeap_;
};

}  // namespace bench
